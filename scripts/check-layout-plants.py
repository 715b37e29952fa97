#!/usr/bin/env python3
"""Shows that the layering check catches what it is for: each case copies the tree's sources and
CMake files into a fresh folder, plants one fault and expects the check to fail naming it; the
unchanged copy must pass.

  scripts/check-layout-plants.py [ROOT]
"""
import os
import shutil
import subprocess
import sys
import tempfile

CASES = [
    # (what is planted, file, text appended, text the check must print)
    ('an include that runs up the tree', 'src/notes/NoteBodyDecoding.cpp',
     '#include "app/AppController.h"\n',
     'ondrel_notes does not link ondrel_app'),
    ('an include of a library linked by neither the file\'s library nor what it links',
     'src/inline/InlineAIService.cpp', '#include "assistant/AIAssistantPanelController.h"\n',
     'ondrel_inline does not link ondrel_assistant'),
    ('a link no source of the library uses', 'src/panels/CMakeLists.txt',
     'target_link_libraries(ondrel_panels PUBLIC ondrel_web)\n',
     'ondrel_panels links ondrel_web, which none of its sources includes'),
    ('a test link no test uses', 'src/notes/CMakeLists.txt',
     'target_link_libraries(ondrel_notes_tests PRIVATE ondrel_desktop_apps)\n',
     'ondrel_notes_tests link ondrel_desktop_apps, which none of its tests includes'),
    ('a cycle of links', 'src/platform/async/CMakeLists.txt',
     'target_link_libraries(ondrel_async PUBLIC ondrel_platform)\n',
     'the library links form a cycle'),
]


def copy_tree(root, target):
    for directory, folders, files in os.walk(os.path.join(root, 'src')):
        folders[:] = [f for f in folders if f != 'node_modules']
        for name in files:
            if name.endswith(('.h', '.cpp')) or name == 'CMakeLists.txt':
                source = os.path.join(directory, name)
                destination = os.path.join(target, os.path.relpath(source, root))
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                shutil.copyfile(source, destination)
    subprocess.run(['git', 'init', '-q', target], check=True)


def run_check(root, copy):
    return subprocess.run([sys.executable, os.path.join(root, 'scripts', 'check-layout.py'), copy],
                          capture_output=True, text=True)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, 'tree')
        copy_tree(root, copy)
        clean = run_check(root, copy)
        if clean.returncode != 0:
            failures.append('the unplanted copy fails:\n' + clean.stdout)
        for what, path, planted, expected in CASES:
            target = os.path.join(copy, path)
            original = open(target, encoding='utf-8').read()
            with open(target, 'a', encoding='utf-8') as file:
                file.write(planted)
            result = run_check(root, copy)
            with open(target, 'w', encoding='utf-8') as file:
                file.write(original)
            if result.returncode == 0 or expected not in result.stdout:
                failures.append('%s in %s: expected a finding with "%s", got (exit %d):\n%s' % (
                    what, path, expected, result.returncode, result.stdout))
            else:
                print('found %s' % what)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
