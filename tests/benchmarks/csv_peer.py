#!/usr/bin/env python3
"""The peer of the CSV conversion benchmark: Python's csv.writer writing
the rows of the benchmark's data set to a file. Usage: csv_peer.py ROWS OUT.
Prints the seconds the writing took (the rows are made before the clock
starts, as the benchmark's data set is registered before its timing)."""
import csv
import sys
import time


def main():
    rows = int(sys.argv[1])
    out = sys.argv[2]
    # Character values fill their variable's length with blanks.
    data = [("%-8s" % ("N%d" % (i % 1000000)), i % 100, (i % 1000) + 0.25, "%-16s" % ("row %d" % i))
            for i in range(rows)]
    start = time.perf_counter()
    with open(out, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\r\n")
        writer.writerow(("NAME", "AGE", "SCORE", "NOTE"))
        writer.writerow(("Name", "Age", "Score", "Note"))
        writer.writerows(data)
    print("%.6f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
