#!/usr/bin/env python3
"""Holds the tree to its layering (docs/architecture.md, "Libraries, lowest first").

  scripts/check-layout.py [ROOT]

The rule is the CMake library graph itself: every CMakeLists.txt under src/ is read for its
ondrel_library calls (the library, the folders named in SOURCE_DIRS, DEPS, PRIVATE_DEPS and
TEST_DEPS), its target_link_libraries lines and the literal sources of its executables. Fails
(exit 1, one line per finding) when
- a file includes a header of a project library that its own library (or executable) does not
  link, directly or through the libraries it links; a test (a *_test.cpp, or a *TestSupport.h
  header the tests share) may also use its library's TEST_DEPS.
  An include that runs up the tree, or sideways into a library not linked, is such a finding;
- a library links a project library (DEPS or PRIVATE_DEPS) that none of its sources includes, or
  its tests declare a TEST_DEPS library that none of its tests includes;
- the project libraries' links form a cycle;
- a file includes a header from another library's internal/ folder (a library's internal/ headers
  are its implementation; only the library's own files and tests include them);
- a C++ file under src/ is longer than 1,000 lines, or a function in one is longer than 200 lines
  (function extents are read with Universal Ctags).
An internal/ folder belongs to the library of its parent; files in a folder of no library are
checked for their internal/ includes and lengths only.
"""
import os
import re
import subprocess
import sys

MAX_FILE_LINES = 1000
MAX_FUNCTION_LINES = 200

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
CALL = re.compile(r'\b(ondrel_library|target_link_libraries|add_executable)\s*\(([^()]*)\)', re.DOTALL)
# The keywords of ondrel_library; the two flags among them end a list as the others do.
LIBRARY_SECTIONS = ('SOURCE_DIRS', 'DEPS', 'PRIVATE_DEPS', 'TEST_DEPS', 'RESOURCE_LOCK', 'PRECOMPILE',
                    'TEST_PRECOMPILE', 'PRECOMPILE_VIEWS', 'TEST_PRECOMPILE_VIEWS')
LINK_SCOPES = ('PUBLIC', 'PRIVATE', 'INTERFACE')


class Target:
    """A project library or executable: its folders (relative to src/) and its links."""

    def __init__(self, name, cmake):
        self.name, self.cmake = name, cmake
        self.folders, self.sources = [], []
        self.deps, self.private_deps, self.test_deps = [], [], []


def source_files(root):
    listed = subprocess.run(['git', '-C', root, 'ls-files', '--cached', '--others', '--exclude-standard',
                             'src', 'bench', 'fuzz'], capture_output=True, text=True, check=True).stdout
    return [f for f in listed.split('\n')
            if f.endswith(('.h', '.cpp')) and '/node_modules/' not in f and os.path.isfile(os.path.join(root, f))]


def cmake_calls(text):
    """(command, arguments) of each call the check reads, comments removed."""
    text = '\n'.join(line.split('#', 1)[0] for line in text.split('\n'))
    return [(m.group(1), m.group(2).split()) for m in CALL.finditer(text)]


def read_targets(root):
    """Target name -> Target, for every ondrel_library and executable under src/."""
    targets = {}
    links = []
    for directory, _, files in sorted(os.walk(os.path.join(root, 'src'))):
        if 'node_modules' in directory or 'CMakeLists.txt' not in files:
            continue
        cmake = os.path.join(directory, 'CMakeLists.txt')
        folder = os.path.relpath(directory, os.path.join(root, 'src'))
        folder = '' if folder == '.' else folder
        for command, args in cmake_calls(open(cmake, encoding='utf-8').read()):
            if command == 'ondrel_library':
                target = targets.setdefault(args[0], Target(args[0], os.path.relpath(cmake, root)))
                target.folders.append(folder)
                section = None
                for arg in args[1:]:
                    if arg in LIBRARY_SECTIONS:
                        section = arg
                    elif section == 'SOURCE_DIRS':
                        target.folders.append(os.path.join(folder, arg))
                    elif section in ('DEPS', 'PRIVATE_DEPS', 'TEST_DEPS'):
                        getattr(target, section.lower()).append(arg)
            elif command == 'add_executable':
                target = targets.setdefault(args[0], Target(args[0], os.path.relpath(cmake, root)))
                target.sources += [os.path.join(folder, a) for a in args[1:] if a.endswith('.cpp')]
            else:
                links.append((args[0], args[1:]))
    for name, args in links:
        if name.endswith('_tests') and name[:-len('_tests')] in targets:
            targets[name[:-len('_tests')]].test_deps += [a for a in args if a not in LINK_SCOPES]
        elif name in targets:
            scope = 'PUBLIC'
            for arg in args:
                if arg in LINK_SCOPES:
                    scope = arg
                else:
                    (targets[name].private_deps if scope == 'PRIVATE' else targets[name].deps).append(arg)
    for target in targets.values():
        for field in ('deps', 'private_deps', 'test_deps'):
            setattr(target, field, [d for d in getattr(target, field) if d in targets])
    return targets


def library_folders(targets):
    """Folder (relative to src/) -> library name."""
    return {folder: t.name for t in targets.values() for folder in t.folders}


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


def reachable(targets, names):
    """The libraries `names` link, directly or through the public links of those they link."""
    seen, stack = set(), list(names)
    while stack:
        name = stack.pop()
        if name not in seen:
            seen.add(name)
            stack += targets[name].deps
    return seen


def link_cycle(targets):
    """One cycle of project library links as a list of names, or None."""
    state = {}

    def visit(name, path):
        state[name] = 'open'
        for dep in targets[name].deps + targets[name].private_deps:
            if state.get(dep) == 'open':
                return path[path.index(dep):] + [dep]
            if dep not in state:
                found = visit(dep, path + [dep])
                if found:
                    return found
        state[name] = 'done'
        return None

    for name in sorted(targets):
        if name not in state:
            found = visit(name, [name])
            if found:
                return found
    return None


def graph_findings(targets, includes):
    """The include and link findings. `includes` holds (path, line, header, own target, header's
    library, is a test) for every include of a project library's header from a file of a target."""
    findings = []
    cycle = link_cycle(targets)
    if cycle:
        findings.append('the library links form a cycle: %s' % ' -> '.join(cycle))
    allowed, used, used_by_tests = {}, {}, {}
    for path, line, header, own, library, is_test in includes:
        target = targets[own]
        key = (own, is_test)
        if key not in allowed:
            direct = target.deps + target.private_deps + (target.test_deps if is_test else [])
            allowed[key] = reachable(targets, [own] + direct)
        if library == own:
            continue
        (used_by_tests if is_test else used).setdefault(own, set()).add(library)
        if library not in allowed[key]:
            findings.append('%s:%d: "%s": %s does not link %s (%s)' % (
                path, line, header, own + ('_tests' if is_test else ''), library, targets[library].cmake))
    for name, target in sorted(targets.items()):
        if not target.folders and not target.sources:
            continue  # an executable of globbed sources: nothing to hold its links to
        sources = used.get(name, set())
        for dep in target.deps + target.private_deps:
            if dep not in sources:
                findings.append('%s: %s links %s, which none of its sources includes' % (target.cmake, name, dep))
        tests = used_by_tests.get(name, set())
        for dep in target.test_deps:
            if dep not in tests and dep != name:
                findings.append('%s: %s_tests link %s, which none of its tests includes' % (target.cmake, name, dep))
    return findings


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    targets = read_targets(root)
    folders = library_folders(targets)
    program_sources = {os.path.join('src', s): t.name for t in targets.values() for s in t.sources}
    findings, includes = [], []
    files = source_files(root)
    for path in files:
        text = open(os.path.join(root, path), encoding='utf-8').read()
        inside_src = path.startswith('src/')
        own_library = library_of(path[len('src/'):], folders) if inside_src else None
        own_target = program_sources.get(path, own_library)
        is_test = path.endswith(('_test.cpp', 'TestSupport.h'))
        for line_number, header in ((text.count('\n', 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
            library = library_of(header, folders)
            if '/internal/' in header and library != own_library:
                findings.append('%s:%d: "%s" is internal to %s' % (path, line_number, header, library or 'its library'))
            if own_target and library:
                includes.append((path, line_number, header, own_target, library, is_test))
        if inside_src:
            lines = text.count('\n')
            if lines > MAX_FILE_LINES:
                findings.append('%s: %d lines (at most %d)' % (path, lines, MAX_FILE_LINES))
    findings += graph_findings(targets, includes)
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
