#!/usr/bin/env python3
"""The peer of the CSV conversion benchmark: Python's csv.writer writing
the rows of the benchmark's data set. Usage: csv_peer.py ROWS.
It makes the rows once, prints "ready", then for every path it reads from
its standard input writes the rows to that file and prints the seconds the
writing took, until its input ends; the benchmark times it that way batch
by batch, between the engine's batches."""
import csv
import sys
import time


def write(data, out):
    start = time.perf_counter()
    with open(out, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\r\n")
        writer.writerow(("NAME", "AGE", "SCORE", "NOTE"))
        writer.writerow(("Name", "Age", "Score", "Note"))
        writer.writerows(data)
    return time.perf_counter() - start


def main():
    rows = int(sys.argv[1])
    # Character values fill their variable's length with blanks.
    data = [("%-8s" % ("N%d" % (i % 1000000)), i % 100, (i % 1000) + 0.25, "%-16s" % ("row %d" % i))
            for i in range(rows)]
    print("ready", flush=True)
    for line in sys.stdin:
        print("%.6f" % write(data, line.rstrip("\n")), flush=True)


if __name__ == "__main__":
    main()
