#!/usr/bin/env python3
"""Writes a libFuzzer dictionary from the keywords a module compares.

    make_dictionary.py <dictionary> <keywords.inc> [--near] <source>...

Each source is a C++ file of the modules (a keyword table, a property
table, a method table) or frame/status.def. Every string literal in it that
looks like a keyword (letters, digits and the marks _ . - : / =, two to 40
characters, starting with a letter or a mark) becomes an entry; a UTF-16
literal (u"...") becomes two, its characters as they are and in UTF-16LE,
the form in which a host hands over the texts the library reads as UTF-16.
Entries are written once each, sorted, so the file changes only when the
tables do. <keywords.inc> holds the same keywords (not the UTF-16LE forms)
as C++ string literals, one a line with a comma, for a harness to draw
keywords from: `constexpr const char* k[] = {
#include "x_keywords.inc"
};`.

The sources after --near are keyword tables a module matches a setting's
whole text against: their keywords of capitals and digits (up to 12
characters) also give the dictionary the words near them, each strict
prefix (`I` of INFO) and the keyword with an S more, which a match on part
of a name or on the start of the text alone would take for the keyword.
They are not keywords, so they stay out of <keywords.inc>.
"""
import re
import sys

LITERAL = re.compile(r'(u8|u|L)?"((?:[^"\\\n]|\\.)*)"')
KEYWORD = re.compile(r'^[A-Za-z_.\-:/=][A-Za-z0-9_.\-:/= ]{1,39}$')
TABLE_WORD = re.compile(r'^[A-Z][A-Z0-9]{1,11}$')


def escaped(data: bytes) -> str:
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\' or b < 0x20 or b > 0x7E:
            out.append('\\x%02X' % b)
        else:
            out.append(c)
    return '"' + ''.join(out) + '"'


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    entries = set()
    keywords = set()
    near = False
    for path in sys.argv[3:]:
        if path == '--near':
            near = True
            continue
        with open(path, encoding='utf-8') as source:
            text = source.read()
        # Comments hold prose and includes paths, not keywords.
        text = re.sub(r'^\s*#\s*include[^\n]*', '', text, flags=re.M)
        text = re.sub(r'//[^\n]*', '', text)
        text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
        for prefix, body in LITERAL.findall(text):
            if '\\' in body or '%' in body or not KEYWORD.match(body) or body.strip() != body:
                continue
            keywords.add(body)
            forms = [body]
            if near and TABLE_WORD.match(body):
                forms += [body[:n] for n in range(1, len(body))] + [body + 'S']
            for form in forms:
                entries.add(form.encode('ascii'))
                if prefix == 'u':
                    entries.add(form.encode('utf-16-le'))
    with open(sys.argv[1], 'w', encoding='ascii') as out:
        for entry in sorted(entries):
            out.write(escaped(entry) + '\n')
    with open(sys.argv[2], 'w', encoding='ascii') as out:
        for keyword in sorted(keywords):
            out.write(escaped(keyword.encode('ascii')) + ',\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
