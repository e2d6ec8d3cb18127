#!/usr/bin/python3
"""Lays out the demo world's built content:
  OUT/bundle/    the client's bundle, the demo's compiled scripts and "client.data", the table that makes the
                 scripts the client's own resources (int32 count, then per script its name as modified UTF-8 and
                 an int32 version), and an empty "pkg.data" (the bundle's map packages)
  OUT/mirror/    the download store as a mirror serves it, from the files of every --mirror-src: "manifest.tsv" (a
                 version line, then per file "data/<name>", its length and SHA-256) and the files under "resources/"
  OUT/scenario.json  the game server's scenarios, each under its own name (scenario_drop.json ...)
Every file is written to a temporary sibling and moved over the target.
"""
import argparse
import hashlib
import os
import shutil
import struct


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def copy(src, dst):
    with open(src, "rb") as f:
        write(dst, f.read())


def java_utf(text):
    data = text.encode("utf-8")
    return struct.pack(">H", len(data)) + data


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bundle", required=True, help="the client's bundle folder")
    p.add_argument("--scripts", required=True, help="folder of the compiled <name>_NewUI_AndroidLarge.etf.gz")
    p.add_argument("--mirror-src", required=True, action="append", help="a folder of files the mirror serves")
    p.add_argument("--scenario", required=True, action="append", help="a scenario file of the game server")
    p.add_argument("--out", required=True)
    a = p.parse_args()

    bundle = os.path.join(a.out, "bundle")
    for root, _, files in os.walk(a.bundle):
        for name in files:
            src = os.path.join(root, name)
            copy(src, os.path.join(bundle, os.path.relpath(src, a.bundle)))
    suffix = "_NewUI_AndroidLarge.etf.gz"
    scripts = sorted(n for n in os.listdir(a.scripts) if n.endswith(suffix))
    table = struct.pack(">i", len(scripts))
    for n in scripts:
        copy(os.path.join(a.scripts, n), os.path.join(bundle, n))
        table += java_utf(n[:-len(suffix)] + ".etf") + struct.pack(">i", 1)
    write(os.path.join(bundle, "client.data"), table)
    write(os.path.join(bundle, "pkg.data"), struct.pack(">i", 0))  # no map packages in the bundle

    mirror = os.path.join(a.out, "mirror")
    shutil.rmtree(os.path.join(mirror, "resources"), ignore_errors=True)
    lines, whole = [], hashlib.sha256()
    sources = {}
    for folder in a.mirror_src:
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith(".tmp"):
                    continue
                src = os.path.join(root, name)
                rel = os.path.relpath(src, folder).replace(os.sep, "/")
                if rel in sources:
                    raise SystemExit("two mirror files named %s" % rel)
                sources[rel] = src
    for rel in sorted(sources):
        with open(sources[rel], "rb") as f:
            data = f.read()
        write(os.path.join(mirror, "resources", rel), data)
        digest = hashlib.sha256(data).hexdigest()
        whole.update((rel + digest).encode("utf-8"))
        lines.append("data/%s\t%d\t%s\n" % (rel, len(data), digest))
    manifest = "#\tdemo-%s\n" % whole.hexdigest()[:12] + "".join(lines)
    write(os.path.join(mirror, "manifest.tsv"), manifest.encode("utf-8"))
    for scenario in a.scenario:
        copy(scenario, os.path.join(a.out, os.path.basename(scenario)))


if __name__ == "__main__":
    main()
