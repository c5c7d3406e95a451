"""Reads a CSV file with Python's csv module (default dialect) and compares
its rows with the expected rows: one line per row, fields hex-encoded UTF-8,
separated by single blanks. Exit status 0 when they are equal."""
import csv
import sys


def main(csv_path, expected_path):
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    with open(expected_path, encoding="ascii") as f:
        expected = [[bytes.fromhex(h).decode("utf-8") for h in line.rstrip("\n").split(" ")]
                    for line in f]
    if rows != expected:
        print("read:    ", rows)
        print("expected:", expected)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
