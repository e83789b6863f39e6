#!/usr/bin/python3
"""Every text that names the source formats names the same ones, in the
words resources/formats.txt makes: the first line of `conveyor --help`, the
manual pages conveyor(1) and conveyor-convert(1), the AppStream data, and
the Debian package's description (the built package's, or debian/control's
substitution of the list where no package is given).

  formats_named.py --source DIR --program CONVEYOR --man DIR --metainfo FILE [--deb DEB]
"""
import argparse
import gzip
import os
import re
import subprocess
import sys


def phrase(formats_file):
    names = [line.strip() for line in open(formats_file, encoding="utf-8")
             if line.strip() and not line.startswith("#")]
    return ", ".join(names[:-1]) + " and " + names[-1]


def plain(text):
    """Text as a reader sees it: roff escapes and line breaks gone."""
    text = text.replace("\\-", "-").replace("\\(lq", '"').replace("\\(rq", '"')
    text = re.sub(r"\\f[BIRP]", "", text)
    return " ".join(text.split())


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        return f.read()


def man_page(folder, name):
    for candidate in (name + ".1", name + ".1.gz"):
        if os.path.exists(os.path.join(folder, candidate)):
            return os.path.join(folder, candidate)
    raise SystemExit(f"no manual page {name} in {folder}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--metainfo", required=True)
    parser.add_argument("--deb")
    args = parser.parse_args()

    expected = phrase(os.path.join(args.source, "resources", "formats.txt"))
    helped = subprocess.run([args.program, "--help"], capture_output=True, text=True,
                            check=True).stdout.splitlines()[0]
    texts = {
        "conveyor --help, first line": helped,
        "conveyor(1)": read(man_page(args.man, "conveyor")),
        "conveyor-convert(1)": read(man_page(args.man, "conveyor-convert")),
        "AppStream data": read(args.metainfo),
    }
    if args.deb:
        texts["the package's Description"] = subprocess.run(
            ["dpkg-deb", "-f", args.deb, "Description"], capture_output=True, text=True,
            check=True).stdout
    else:
        control = read(os.path.join(args.source, "debian", "control"))
        description = control[control.index("\nDescription:"):]
        texts["debian/control's Description"] = description.replace(
            "${conveyor:Formats}", expected)

    # What an older or hand-written list would say instead.
    stale = re.compile(r"\b(?:JPEG and BMP|JPEG, BMP, PNG, WebP (?:and|or) HEI[CF])\b")
    failures = []
    for where, text in texts.items():
        said = plain(text)
        if expected not in said:
            failures.append(f"{where} does not name the formats as \"{expected}\"")
        if stale.search(said):
            failures.append(f"{where} still says \"{stale.search(said).group(0)}\"")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    print(f"{len(texts)} texts name {expected}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
