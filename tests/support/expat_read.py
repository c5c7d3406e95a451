"""Parses each XML document named on the command line with Python's
xml.etree (expat), as a subscriber built on the standard library reads an
event. Prints one line per document: "read", or the parser's complaint."""
import sys
import xml.etree.ElementTree as ElementTree


def main(paths):
    for path in paths:
        try:
            ElementTree.parse(path)
            print("read")
        except ElementTree.ParseError as error:
            print("refused: %s" % error)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
