#!/usr/bin/env python3
"""Rewrites the native names of SYSCALL and SYSCALLVS lines in script sources from a file's own aliases (its
`.native NAME ID` lines, such as demo/natives.s) to the names the natives' registry gives the same ids.

  rename_natives.py --aliases demo/natives.s (--etfasm build/dev/tools/etfasm/etfasm | --registry LIST)
                    [--drop-include] FILE.s ...

LIST is what `etfasm --list-natives` prints. Each FILE is rewritten in place (through a temporary sibling); only
the name tokens change. An alias whose id the registry does not name stays as it is (listed on standard error).
--drop-include also removes the files' `.include` lines of the aliases file, which then no longer serves them.
"""
import argparse
import os
import re
import subprocess
import sys

NATIVE = re.compile(r'^\s*\.native\s+(\S+)\s+(\S+)')


def natives(text):
    """The (name, id) of each `.native` line of a source, ids by their low 16 bits as the assembler keys them."""
    found = []
    for line in text.splitlines():
        m = NATIVE.match(strip_comment(line))
        if m:
            found.append((m.group(1), int(m.group(2), 0) & 0xFFFF))
    return found


def strip_comment(line):
    """The line up to its comment, outside strings (as the assembler's tokenizer reads it)."""
    i = 0
    while i < len(line):
        c = line[i]
        if c in ';#':
            return line[:i]
        if c == '"':
            i += 1
            while i < len(line) and line[i] != '"':
                i += 2 if line[i] == '\\' else 1
        i += 1
    return line


def tokens(line):
    """(start, end) of each token the assembler reads on the line: blanks and commas part them."""
    spans = []
    code = strip_comment(line)
    i = 0
    while i < len(code):
        c = code[i]
        if c.isspace() or c == ',':
            i += 1
            continue
        j = i
        if c == '"':
            j += 1
            while j < len(code) and code[j] != '"':
                j += 2 if code[j] == '\\' else 1
            j += 1
        else:
            while j < len(code) and not code[j].isspace() and code[j] not in ',;':
                j += 1
        spans.append((i, j))
        i = j
    return spans


def rename_line(line, renames):
    spans = tokens(line)
    k = 0
    while k < len(spans) and line[spans[k][0]:spans[k][1]].endswith(':') and line[spans[k][0]] != '"':
        k += 1  # labels before the instruction
    if k + 1 >= len(spans) or line[spans[k][0]:spans[k][1]].upper() not in ('SYSCALL', 'SYSCALLVS'):
        return line
    start, end = spans[k + 1]
    name = line[start:end]
    return line[:start] + renames[name] + line[end:] if name in renames else line


def registry_names(args):
    if args.etfasm:
        text = subprocess.run([args.etfasm, '--list-natives'], check=True, capture_output=True, text=True).stdout
    else:
        with open(args.registry, encoding='utf-8') as f:
            text = f.read()
    by_id = {}
    for name, ident in natives(text):
        by_id.setdefault(ident, name)
    return by_id


def is_alias_include(line, source, aliases):
    spans = tokens(line)
    if len(spans) != 2 or line[spans[0][0]:spans[0][1]] != '.include':
        return False
    target = line[spans[1][0] + 1:spans[1][1] - 1]
    return os.path.realpath(os.path.join(os.path.dirname(source), target)) == os.path.realpath(aliases)


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--aliases', required=True, help='a source of .native lines (demo/natives.s)')
    g = p.add_mutually_exclusive_group(required=True)
    g.add_argument('--etfasm', help='the etfasm program, asked for --list-natives')
    g.add_argument('--registry', help='the output of etfasm --list-natives')
    p.add_argument('--drop-include', action='store_true', help='remove the .include lines of the aliases file')
    p.add_argument('files', nargs='+')
    args = p.parse_args()

    by_id = registry_names(args)
    with open(args.aliases, encoding='utf-8') as f:
        aliases = natives(f.read())
    renames = {}
    for name, ident in aliases:
        if ident in by_id:
            renames[name] = by_id[ident]
        else:
            print(f'{args.aliases}: {name} (0x{ident:04X}) has no registry name: kept', file=sys.stderr)

    for path in args.files:
        with open(path, encoding='utf-8', newline='') as f:
            lines = f.read().split('\n')
        out = []
        for line in lines:
            if args.drop_include and is_alias_include(line, path, args.aliases):
                continue
            out.append(rename_line(line, renames))
        tmp = path + '.tmp'
        with open(tmp, 'w', encoding='utf-8', newline='') as f:
            f.write('\n'.join(out))
        os.replace(tmp, path)


if __name__ == '__main__':
    main()
