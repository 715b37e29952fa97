#!/usr/bin/env python3
"""Holds the tree to its layering (docs/architecture.md, "Libraries, lowest first").

  scripts/check-layout.py [ROOT]

Fails (exit 1, one line per finding) when
- a file includes a header from another library's internal/ folder (a library's internal/ headers
  are its implementation; only the library's own files and tests include them);
- a file outside src/app and src/main.cpp includes "app/..." (the coordinator is the top);
- src/inline or src/formatting includes "assistant/..." (both sit below the assistant; what they
  share with it lives in src/aiviews);
- a file under src/platform includes anything but the platform, the C++ library and system headers
  (its tests may also use the test support, src/testing);
- a C++ file under src/ is longer than 1,000 lines, or a function in one is longer than 200 lines
  (function extents are read with Universal Ctags).
A library's folders are read from each CMakeLists.txt: the folder that calls ondrel_library and the
folders named in its SOURCE_DIRS; an internal/ folder belongs to the library of its parent.
"""
import os
import re
import subprocess
import sys

MAX_FILE_LINES = 1000
MAX_FUNCTION_LINES = 200

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LIBRARY = re.compile(r'ondrel_library\(\s*(\w+)((?:\s+[^\s)]+)*?)\s*(?:\)|DEPS|PRIVATE_DEPS|TEST_DEPS|RESOURCE_LOCK)',
                     re.DOTALL)


def source_files(root):
    listed = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others', '--exclude-standard',
                             'src', 'bench', 'fuzz'], capture_output=True, text=True, check=True).stdout
    return [f for f in listed.split('\n')
            if f.endswith(('.h', '.cpp')) and '/node_modules/' not in f and os.path.isfile(os.path.join(root, f))]


def library_folders(root):
    """Folder (relative to src/) -> library name."""
    folders = {}
    for directory, _, files in os.walk(os.path.join(root, 'src')):
        if 'node_modules' in directory or 'CMakeLists.txt' not in files:
            continue
        text = open(os.path.join(directory, 'CMakeLists.txt'), encoding='utf-8').read()
        for match in LIBRARY.finditer(text):
            name, rest = match.group(1), match.group(2).split()
            folder = os.path.relpath(directory, os.path.join(root, 'src'))
            folders[folder] = name
            if rest[:1] == ['SOURCE_DIRS']:
                for sub in rest[1:]:
                    folders[os.path.join(folder, sub)] = name
    return folders


def library_of(path, folders):
    """The library of a path relative to src/ (a file or a header name), or None."""
    folder = os.path.dirname(path)
    parts = folder.split('/')
    if 'internal' in parts:
        folder = '/'.join(parts[:parts.index('internal')])
    return folders.get(folder)


def function_lengths(root, files):
    """(file, function, first line, length) of every function definition Ctags finds."""
    if not files:
        return []
    result = subprocess.run(['ctags', '--languages=C++', '--kinds-C++=f', '--fields=+ne', '-x',
                             '--_xformat=%{end} %{line} %F %N', '-L', '-'],
                            input='\n'.join(files), capture_output=True, text=True, cwd=root)
    if result.returncode != 0:
        sys.exit('check-layout: Universal Ctags is needed (package universal-ctags): ' + result.stderr.strip())
    found = []
    for line in result.stdout.splitlines():
        fields = line.split(' ', 3)
        if len(fields) == 4 and fields[0].isdigit() and fields[1].isdigit():
            found.append((fields[2], fields[3], int(fields[1]), int(fields[0]) - int(fields[1]) + 1))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    folders = library_folders(root)
    findings = []
    files = source_files(root)
    for path in files:
        text = open(os.path.join(root, path), encoding='utf-8').read()
        inside_src = path.startswith('src/')
        own_library = library_of(path[len('src/'):], folders) if inside_src else None
        for line_number, header in ((text.count('\n', 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
            where = '%s:%d: "%s"' % (path, line_number, header)
            if '/internal/' in header and library_of(header, folders) != own_library:
                findings.append('%s is internal to %s' % (where, library_of(header, folders) or 'its library'))
            if header.startswith('app/') and inside_src and not path.startswith('src/app/') and path != 'src/main.cpp':
                findings.append('%s: only the application shell includes the coordinator' % where)
            if header.startswith('assistant/') and path.startswith(('src/inline/', 'src/formatting/')):
                findings.append('%s: inline AI and formatting sit below the assistant' % where)
            is_test = path.endswith('_test.cpp') or '/port1455/' in path
            if path.startswith('src/platform/') and not header.startswith('platform/') and not (
                    is_test and header.startswith('testing/')):
                findings.append('%s: the platform includes only the platform' % where)
        if inside_src:
            lines = text.count('\n')
            if lines > MAX_FILE_LINES:
                findings.append('%s: %d lines (at most %d)' % (path, lines, MAX_FILE_LINES))
    for path, name, first, length in function_lengths(root, [f for f in files if f.startswith('src/')]):
        if length > MAX_FUNCTION_LINES:
            findings.append('%s:%d: %s is %d lines (at most %d)' % (path, first, name, length, MAX_FUNCTION_LINES))
    for finding in findings:
        print(finding)
    if findings:
        print('check-layout: %d finding(s)' % len(findings))
        return 1
    print('check-layout: %d files, %d libraries, no findings' % (len(files), len(set(folders.values()))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
