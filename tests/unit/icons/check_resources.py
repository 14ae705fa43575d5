#!/usr/bin/env python3
"""Compiles the configured resource script with windres, links it into a PE file with ld and
reads the icon group, the version block and the manifest back with pefile.

Exits 77 (skipped) when windres is not installed, 0 when every check holds, 1 otherwise."""

import argparse
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIP = 77

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
LANG_EN_US = 1033

# (size, is_png, bytes or None when the size depends on the artwork)
ICON_GROUP = [
    (16, False, 1128),
    (24, False, 2440),
    (32, False, 4264),
    (48, False, 9640),
    (64, False, 16936),
    (128, False, 67624),
    (256, True, None),
]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def tool_present(path):
    return bool(path) and not path.endswith("-NOTFOUND") and os.access(path, os.X_OK)


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(f"{argv[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        sys.exit(1)


def build_pe(args):
    os.makedirs(args.work, exist_ok=True)
    obj = os.path.join(args.work, "app_rc.o")
    exe = os.path.join(args.work, "app.exe")
    # windres preprocesses with the target's gcc by default; the host compiler serves as well.
    run([args.windres,
         f"--preprocessor={args.preprocessor}",
         "--preprocessor-arg=-E", "--preprocessor-arg=-xc", "--preprocessor-arg=-DRC_INVOKED",
         "-c", "65001", "-O", "coff", "-i", args.rc, "-o", obj])
    # No code is needed to carry resources; entry 0 keeps ld from looking for a start symbol.
    run([args.ld, "--entry=0", "--subsystem=windows", "-o", exe, obj])
    return exe


def resource_table(pe):
    """{(type, id, language): bytes} of every resource in the file."""
    table = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                table[(kind.id, name.id, lang.id)] = pe.get_data(rva, size)
    return table


def ico_images(path):
    with open(path, "rb") as f:
        ico = f.read()
    _, _, count = struct.unpack_from("<HHH", ico, 0)
    images = []
    for i in range(count):
        width, height, _, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images.append((width or 256, height or 256, planes, bits, ico[offset:offset + size]))
    return images


def check_icon_group(table, ico_path):
    group = table.get((RT_GROUP_ICON, 32512, LANG_EN_US))
    if not check(group is not None, "no icon group 32512 in language 1033"):
        return
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind) == (0, 1), f"icon group header is {reserved}, {kind}")
    images = ico_images(ico_path)
    check(count == len(ICON_GROUP) == len(images), f"icon group holds {count} images, icon.ico {len(images)}")
    for i in range(min(count, len(images), len(ICON_GROUP))):
        width, height, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side, is_png, expected_bytes = ICON_GROUP[i]
        check((width or 256, height or 256) == (side, side), f"group image {i} is {width}x{height}")
        check((planes, bits) == (1, 32), f"group image {i}: planes {planes}, {bits} bits")
        if expected_bytes is not None:
            check(size == expected_bytes, f"group image {i}: {size} bytes, want {expected_bytes}")
        icon = table.get((RT_ICON, icon_id, LANG_EN_US))
        if check(icon is not None, f"group image {i}: icon {icon_id} missing"):
            check(len(icon) == size, f"icon {icon_id}: {len(icon)} bytes, group says {size}")
            check(icon == images[i][4], f"icon {icon_id} differs from image {i} of icon.ico")
            check(icon.startswith(b"\x89PNG\r\n\x1a\n") == is_png,
                  f"icon {icon_id} should be {'PNG' if is_png else 'a bitmap'}")


def check_version_block(pe, table, company, copyright_line, version):
    check((RT_VERSION, 1, LANG_EN_US) in table, "no version block 1 in language 1033")
    check(version == "1.0.0", f"configured version is {version}, want 1.0.0")

    fixed = pe.VS_FIXEDFILEINFO[0]
    check(fixed.Signature == 0xFEEF04BD, "fixed part has no signature")
    for name, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                         ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        dotted = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
        check(dotted == "1.0.0.0", f"fixed {name} version is {dotted}")
        check(dotted == version + ".0", f"fixed {name} version {dotted} disagrees with {version}")
    check(fixed.FileFlagsMask == 0x3F, f"file-flags mask {fixed.FileFlagsMask:#x}")
    check(fixed.FileFlags == 0, f"file flags {fixed.FileFlags:#x}")
    check(fixed.FileOS == 0x40004, f"operating system {fixed.FileOS:#x}")
    check(fixed.FileType == 1, f"file type {fixed.FileType}")
    check(fixed.FileSubtype == 0, f"file subtype {fixed.FileSubtype}")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            translations += [var.entry.get(b"Translation") for var in info.Var]
    check([t.LangID for t in tables] == [b"000004b0"], f"string tables {[t.LangID for t in tables]}")
    check(translations == ["0x0000 0x04b0"], f"translations {translations}")
    if tables:
        # pefile hands the UTF-16 strings back as UTF-8.
        strings = {k.decode(): v.decode("utf-8") for k, v in tables[0].entries.items()}
        want = {
            "CompanyName": company,
            "FileDescription": "Tavik-graph",
            "FileVersion": version,
            "LegalCopyright": copyright_line,
            "ProductName": "Tavik-graph",
            "ProductVersion": version,
        }
        check(strings == want, f"string table {strings}, want {want}")

    # The copyright must sit in the block as UTF-16, not as UTF-8 bytes widened one by one.
    block = table.get((RT_VERSION, 1, LANG_EN_US), b"")
    check(copyright_line.encode("utf-16-le") in block, "copyright is not stored as UTF-16")


def check_manifest(table, manifest_path):
    manifest = table.get((RT_MANIFEST, 1, LANG_EN_US))
    if not check(manifest is not None, "no manifest 1 in language 1033"):
        return
    with open(manifest_path, "rb") as f:
        check(manifest == f.read(), "embedded manifest differs from app.manifest")
    check(len(manifest) == 334, f"manifest is {len(manifest)} bytes")

    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ElementTree.fromstring(manifest)
    check(root.tag == ns + "assembly" and root.get("manifestVersion") == "1.0", "manifest root")
    check([child.tag for child in root] == [ns + "dependency"], "manifest holds more than the dependency")
    identities = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
    want = {
        "type": "win32",
        "name": "Microsoft.Windows.Common-Controls",
        "version": "6.0.0.0",
        "processorArchitecture": "*",
        "publicKeyToken": "6595b64144ccf1df",
        "language": "*",
    }
    check([dict(i.attrib) for i in identities] == [want], f"dependency {[i.attrib for i in identities]}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("windres", "ld", "preprocessor", "rc", "ico", "manifest", "settings", "version", "work"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    if not tool_present(args.windres):
        print("x86_64-w64-mingw32-windres not installed (binutils-mingw-w64-x86-64); skipped")
        return SKIP
    try:
        import pefile
    except ImportError:
        print(f"{sys.executable} cannot import pefile (python3-pefile)", file=sys.stderr)
        return 1

    with open(args.settings, encoding="utf-8") as f:
        company, copyright_line = f.read().split("\n")[:2]

    pe = pefile.PE(build_pe(args))
    table = resource_table(pe)
    check_icon_group(table, args.ico)
    check_version_block(pe, table, company, copyright_line, args.version)
    check_manifest(table, args.manifest)

    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
