#!/usr/bin/env python3
"""Generates the Notes menu and item titles from the document that lists the Notes menu titles of
every macOS language, set by set: src/platform/desktop/notes/NotesMenuTitleSets.cpp (the simulated
Notes application's titles and languages) and, when a second output is given,
src/notes/interaction/NotesMenuTitles.cpp (the sets the system looks menus up by). Both come from
this one source, so the system and the simulated Notes never disagree about a title.

Usage: scripts/generate-notes-menu-titles.py <document.md> [simulated.cpp [system.cpp]]

The document groups titles by menu item, not by language. The simulated Notes runs its menus in a
few languages, so the per-language tables below choose one member of each set; the script fails
when a chosen title is not in its set (a mistyped title), when the sets are not what the document
announces (count, order, overlap), or when a title of the unlisted language is in any set.
"""
import re
import sys

SET_ORDER = [
    "formatMenu", "fontMenu", "editMenu", "editLinkItem", "title", "heading", "subheading", "body",
    "checklist", "monostyled", "quote", "table", "bold", "italic", "underline", "strikethrough",
    "addLink", "bulletedList", "dashedList", "numberedList", "highlight",
]

NBSP = "\u00a0"

# One member of each set per language. English and the two European languages use titles of the
# sets; the unlisted language (Welsh) uses titles that are in none, so only key equivalents find
# its menus.
LANGUAGES = {
    "en": {
        "formatMenu": "Format", "fontMenu": "Font", "editMenu": "Edit", "editLinkItem": "Edit Link",
        "title": "Title", "heading": "Heading", "subheading": "Subheading", "body": "Body",
        "checklist": "Checklist", "monostyled": "Monostyled", "quote": "Block Quote",
        "table": "Table", "bold": "Bold", "italic": "Italic", "underline": "Underline",
        "strikethrough": "Strikethrough", "addLink": "Add Link\u2026",
        "bulletedList": "Bulleted List", "dashedList": "Dashed List",
        "numberedList": "Numbered List", "highlight": "Highlight",
    },
    "de": {
        "formatMenu": "Format", "fontMenu": "Schrift", "editMenu": "Bearbeiten",
        "editLinkItem": "Link bearbeiten", "title": "Titel", "heading": "\u00dcberschrift",
        "subheading": "Unter\u00fcberschrift", "body": "Text", "checklist": "Checkliste",
        "monostyled": "Monostyle", "quote": "Zitatblock", "table": "Tabelle", "bold": "Fett",
        "italic": "Kursiv", "underline": "Unterstrichen", "strikethrough": "Durchgestrichen",
        "addLink": "Link hinzuf\u00fcgen" + NBSP + "\u2026", "bulletedList": "Aufz\u00e4hlungsliste",
        "dashedList": "Spiegelstrichliste", "numberedList": "Nummerierte Liste",
        "highlight": "Hervorheben",
    },
    "fr": {
        "formatMenu": "Format", "fontMenu": "Police", "editMenu": "\u00c9dition",
        "editLinkItem": "Modifier le lien", "title": "Titre", "heading": "Sous-titre",
        "subheading": "Titre secondaire", "body": "Corps", "checklist": "Liste \u00e0 cocher",
        "monostyled": "Style \u00e0 largeur fixe", "quote": "Bloc de citation", "table": "Tableau",
        "bold": "Gras", "italic": "Italique", "underline": "Soulign\u00e9",
        "strikethrough": "Barr\u00e9", "addLink": "Ajouter un lien\u2026",
        "bulletedList": "Liste \u00e0 puces", "dashedList": "Liste \u00e0 tirets",
        "numberedList": "Liste num\u00e9rot\u00e9e", "highlight": "Surligner",
    },
}

UNLISTED_LANGUAGE = ("cy", {
    "formatMenu": "Fformat", "fontMenu": "Ffont", "editMenu": "Golygu",
    "editLinkItem": "Golygu Dolen", "title": "Teitl", "heading": "Pennawd",
    "subheading": "Is-bennawd", "body": "Corff", "checklist": "Rhestr Wirio",
    "monostyled": "Unarddull", "quote": "Dyfyniad Bloc", "table": "Tabl", "bold": "Trwm",
    "italic": "Italig", "underline": "Tanlinellu", "strikethrough": "Llinell Drwodd",
    "addLink": "Ychwanegu Dolen\u2026", "bulletedList": "Rhestr Bwledi",
    "dashedList": "Rhestr Llinellau", "numberedList": "Rhestr Rifau", "highlight": "Amlygu",
})

HEADING = re.compile(r"^(?:Item titles of )?`(\w+)` \((\d+)\): (.*)\.$")


def parse_sets(path):
    sets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = HEADING.match(line.rstrip("\n"))
            if not m or m.group(1) not in SET_ORDER:
                continue
            name, count, body = m.group(1), int(m.group(2)), m.group(3)
            titles = re.findall(r'"([^"]*)"', body)
            if len(titles) != count:
                sys.exit(f"{name}: {len(titles)} titles, {count} announced")
            if titles != sorted(titles):
                sys.exit(f"{name}: titles are not in code-point order")
            if len(set(titles)) != len(titles):
                sys.exit(f"{name}: a title is listed twice")
            if name in sets:
                sys.exit(f"{name}: listed twice")
            sets[name] = titles
    missing = [n for n in SET_ORDER if n not in sets]
    if missing:
        sys.exit("sets not found: " + ", ".join(missing))
    seen = {}
    for name in SET_ORDER:
        for title in sets[name]:
            if title in seen:
                sys.exit(f"{title!r} is in {seen[title]} and {name}")
            seen[title] = name
    return sets, seen


def set_arrays(sets):
    lines = []
    for name in SET_ORDER:
        lines.append(f"constexpr std::string_view k_{name}[] = {{")
        for title in sets[name]:
            lines.append(f"    {literal(title)},")
        lines.append("};")
    return lines


def switch_returning_sets(enum, names):
    lines = []
    for name in names:
        lines.append(f"    case {enum}::{name}:")
        lines.append(f"      return k_{name};")
    return lines + ["  }", "  return {};", "}"]


def literal(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif code < 0x20 or code in (0x00A0, 0x2011, 0x02BC, 0x2019, 0x22EF, 0x2026):
            out.append(f"\\u{code:04X}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(__doc__)
    sets, owner = parse_sets(sys.argv[1])
    for language, table in LANGUAGES.items():
        for name in SET_ORDER:
            if table[name] not in sets[name]:
                sys.exit(f"{language}: {table[name]!r} is not a title of {name}")
    code, table = UNLISTED_LANGUAGE
    for name in SET_ORDER:
        if table[name] in owner:
            sys.exit(f"{code}: {table[name]!r} is a listed title ({owner[table[name]]})")

    lines = [
        "// Generated by scripts/generate-notes-menu-titles.py; do not edit by hand.",
        "// clang-format off",
        '#include "platform/desktop/notes/NotesMenuTitleSets.h"',
        "",
        "namespace ondrel::platform::notes {",
        "namespace {",
        "",
    ]
    lines += set_arrays(sets)
    lines.append("")
    languages = list(LANGUAGES.items()) + [UNLISTED_LANGUAGE]
    for language, table in languages:
        lines.append(f"constexpr NotesMenuLanguage k_{language}{{")
        lines.append(f'    "{language}",')
        lines.append("    {")
        for name in SET_ORDER:
            lines.append(f"        {literal(table[name])},")
        lines.append("    },")
        lines.append("};")
    lines += [
        "",
        "}  // namespace",
        "",
        "std::span<const std::string_view> notesMenuTitleSet(NotesMenuTitle title) {",
        "  switch (title) {",
    ]
    lines += switch_returning_sets("NotesMenuTitle", SET_ORDER)
    lines += [
        "",
        "std::span<const NotesMenuLanguage* const> notesMenuLanguages() {",
        "  static constexpr const NotesMenuLanguage* kAll[] = {"
        + ", ".join(f"&k_{language}" for language, _ in languages)
        + "};",
        "  return kAll;",
        "}",
        "",
        "}  // namespace ondrel::platform::notes",
        "",
    ]
    text = "\n".join(lines)
    if len(sys.argv) >= 3:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            f.write(system_titles(sets))


# The system's sets: the menus, then each command's item (addLink: the Add Link item).
COMMANDS = [
    "title", "heading", "subheading", "body", "checklist", "monostyled", "quote", "table", "bold",
    "italic", "underline", "strikethrough", "addLink", "bulletedList", "dashedList",
    "numberedList", "highlight",
]


def system_titles(sets):
    lines = [
        "// Generated by scripts/generate-notes-menu-titles.py; do not edit by hand.",
        "// clang-format off",
        '#include "notes/interaction/NotesMenuTitles.h"',
        "",
        "namespace ondrel {",
        "namespace {",
        "",
    ]
    lines += set_arrays(sets)
    lines += [
        "",
        "}  // namespace",
        "",
        "std::span<const std::string_view> NotesMenuTitles::formatMenu() { return k_formatMenu; }",
        "std::span<const std::string_view> NotesMenuTitles::fontMenu() { return k_fontMenu; }",
        "std::span<const std::string_view> NotesMenuTitles::editMenu() { return k_editMenu; }",
        "std::span<const std::string_view> NotesMenuTitles::editLinkItem() { return k_editLinkItem; }",
        "",
        "std::span<const std::string_view> NotesMenuTitles::itemTitles(NotesFormatCommand command) {",
        "  switch (command) {",
    ]
    lines += switch_returning_sets("NotesFormatCommand", COMMANDS)
    lines += [
        "",
        "}  // namespace ondrel",
        "",
    ]
    return "\n".join(lines)


if __name__ == "__main__":
    main()
