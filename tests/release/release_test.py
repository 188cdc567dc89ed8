#!/usr/bin/env python3
"""scripts/release end to end, on two copies of the checkout in different folders.

Copy A is built with a code-signing certificate from a CA made here, copy B unsigned. The signatures verify
against that CA (and not against another); both builds' unsigned programs are byte-identical; the version
information, the icon and the manifest are read back from the executables; the console program runs under Wine
and prints the project's version; addresses that would ship a broken release are refused before anything is built.
"""

import argparse
import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zipfile

SERVICE_BASE = "https://updates.vexto-release.test/v1"
HELP_URL = "https://docs.vexto-release.test/installer"
PROGRAMS = ("vexto-installer.exe", "vexto-installer-cli.exe")
DESCRIPTIONS = {"vexto-installer.exe": "Vexto 安装程序", "vexto-installer-cli.exe": "Vexto 安装程序（命令行）"}
ICON_SIZES = {16, 24, 32, 48, 64, 128, 256}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Failure(Exception):
    pass


def wine_path():
    """wine64 as scripts/wine-paths spells it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-paths")) as f:
        return dict(line.strip().split("=", 1) for line in f if line[:1].isupper() and "=" in line)["WINE"]


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


# ---- The checkout, copied: tracked and new files as they are now, committed at the source's commit time. ----

def copy_checkout(source, dest, commit_time):
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "-co", "--exclude-standard"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        path = os.path.join(source, name)
        if os.path.isfile(path):  # a file deleted but not yet committed is still listed
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(dest, name))
    env = dict(os.environ, GIT_AUTHOR_DATE=f"@{commit_time} +0000", GIT_COMMITTER_DATE=f"@{commit_time} +0000")
    for command in (["init", "-q"], ["add", "-A"],
                    ["-c", "user.name=release test", "-c", "user.email=release@test", "commit", "-q", "-m", "x"]):
        subprocess.run(["git", "-C", dest, *command], check=True, env=env)


# The vendor's public key of the releases made here: a throw-away key pair's (vendor_key below).
VENDOR_KEY = []


def vendor_key(work):
    """A minisign key pair made for this run; only its public key is kept."""
    folder = os.path.join(work, "minisign")
    os.makedirs(folder, exist_ok=True)
    run(["minisign", "-G", "-W", "-p", os.path.join(folder, "vendor.pub"), "-s", os.path.join(folder, "vendor.key")],
        check=True)
    VENDOR_KEY.append(open(os.path.join(folder, "vendor.pub")).read().splitlines()[1])
    os.remove(os.path.join(folder, "vendor.key"))


def release_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SOURCE_DATE_EPOCH", "DEFAULT_SERVICE_BASE", "HELP_DOCS_URL", "VENDOR_PUBLIC_KEYS")
           and not k.startswith("VEXTO_SIGN")
           and not k.lower().endswith("_proxy")}  # the time-stamp server is on loopback
    env["VENDOR_PUBLIC_KEYS"] = VENDOR_KEY[0]
    env.update(extra)
    return env


def release(checkout, env, *args):
    return run([os.path.join(checkout, "scripts", "release"), *args], cwd="/", env=env)


# ---- Placeholder and malformed addresses: refused with one line and status 2, before any build. ----

def check_refusals(checkout, work):
    out = os.path.join(work, "refused")
    good = ["--service-base", SERVICE_BASE, "--help-url", HELP_URL]
    cases = [
        ([], {}),
        (["--help-url", HELP_URL], {}),
        (["--service-base", SERVICE_BASE], {}),
        (["--service-base", "https://vexto.example.com", "--help-url", HELP_URL], {}),
        (["--service-base", SERVICE_BASE, "--help-url", "https://vexto.example.com/docs"], {}),
        (["--service-base", "https://API.Example.NET.", "--help-url", HELP_URL], {}),
        (["--service-base", SERVICE_BASE, "--help-url", "https://example.org"], {}),
        (["--service-base", "http://updates.vexto-release.test", "--help-url", HELP_URL], {}),
        (["--service-base", SERVICE_BASE + "/", "--help-url", HELP_URL], {}),
        (["--service-base", SERVICE_BASE, "--help-url", HELP_URL + "?a=1&b=2"], {}),
        (["--service-base", "https://user@updates.vexto-release.test", "--help-url", HELP_URL], {}),
        ([], {"DEFAULT_SERVICE_BASE": "https://vexto.example.com", "HELP_DOCS_URL": HELP_URL}),
        (good, {"VEXTO_SIGN_PFX": os.path.join(work, "missing.pfx")}),
        (good + ["--bogus"], {}),
        # A release checks the vendor's signatures: it needs the key, in its form.
        (good, {"VENDOR_PUBLIC_KEYS": ""}),
        (good, {"VENDOR_PUBLIC_KEYS": "RWQ-not-a-key"}),
        (good, {"VENDOR_PUBLIC_KEYS": ";".join([VENDOR_KEY[0]] * 3)}),
    ]
    for args, env in cases:
        result = release(checkout, release_env(**env), *args, "--out", out)
        lines = result.stderr.splitlines()
        check(result.returncode == 2 and len(lines) == 1 and not result.stdout,
              f"refusal of {args} {env}: status {result.returncode}, stdout {result.stdout!r}, stderr {lines}")
        check(not os.path.exists(out), f"refusal of {args} {env} still made {out}")


# ---- A throw-away CA and a code-signing certificate under it, as PKCS#12 with a password file. ----

def make_ca(folder, name):
    os.makedirs(folder)
    key, cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], check=True, capture_output=True)
    return key, cert


def make_cert(folder, name, ca_key, ca_cert, usage):
    key, csr, cert = (os.path.join(folder, f"{name}.{n}") for n in ("key", "csr", "pem"))
    extensions = os.path.join(folder, f"{name}.ext")
    with open(extensions, "w") as f:
        f.write(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage={usage}\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", f"/CN=Vexto Release Test {name}"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", extensions, "-out", cert], check=True, capture_output=True)
    return key, cert


def make_signer(folder, ca_key, ca_cert):
    key, cert = make_cert(folder, "signer", ca_key, ca_cert, "codeSigning")
    password, pfx = os.path.join(folder, "password"), os.path.join(folder, "signer.pfx")
    with open(password, "w") as f:
        f.write("release-test-password\n")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca_cert,
                    "-passout", f"file:{password}", "-out", pfx], check=True, capture_output=True)
    return pfx, password


class TimeStampAuthority:
    """An RFC 3161 time-stamp server on loopback: `openssl ts -reply` answers each request."""

    def __init__(self, folder, ca_key, ca_cert):
        key, cert = make_cert(folder, "tsa", ca_key, ca_cert, "critical,timeStamping")
        config = os.path.join(folder, "tsa.cnf")
        with open(config, "w") as f:
            f.write(f"[tsa]\ndefault_tsa = tsa\nserial = {folder}/tsa.serial\ncrypto_device = builtin\n"
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                    "ess_cert_id_alg = sha256\n")
        with open(os.path.join(folder, "tsa.serial"), "w") as f:
            f.write("01\n")
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = os.path.join(folder, "tsa.query")
                with open(query, "wb") as f:
                    f.write(self.rfile.read(int(self.headers["Content-Length"])))
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                                        "-inkey", key, "-signer", cert, "-chain", ca_cert],
                                       capture_output=True).stdout
                authority.replies += 1
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.replies = 0
        # Listening from here on: the port is bound before the URL is handed out.
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def verify(exe, ca_cert):
    return run(["osslsigncode", "verify", "-CAfile", ca_cert, "-TSA-CAfile", ca_cert, "-in", exe])


# ---- Resources of a PE file. ----

def pe_resources(path):
    """{(type, id): data} of the first language of each resource."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", f"{path} is not a PE file")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    check(struct.unpack_from("<H", data, optional)[0] == 0x20B, f"{path} is not a 64-bit program")
    rsrc_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]  # data directory 2: resources
    table = optional + optional_size
    for i in range(sections):
        _, size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if rva <= rsrc_rva < rva + max(size, raw_size):
            base = raw + rsrc_rva - rva
            break
    else:
        raise Failure(f"{path} has no resources")

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, kinds in entries(0):
        for ident, idents in entries(kinds & 0x7FFFFFFF):
            _, leaf = next(entries(idents & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            start = base + rva - rsrc_rva
            found[(kind, ident)] = data[start:start + size]
    return found


def version_strings(block):
    """The StringFileInfo values and the fixed file version of a VS_VERSIONINFO resource."""
    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", block, offset)
        end_of_key = block.index(b"\0\0", offset + 6)
        while (end_of_key - offset) % 2:
            end_of_key = block.index(b"\0\0", end_of_key + 1)
        key = block[offset + 6:end_of_key].decode("utf-16-le")
        value = (end_of_key + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        children, child = [], (value + size + 3) & ~3
        while child < offset + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, block[value:value + size], children, length

    key, fixed, children, _ = node(0)
    check(key == "VS_VERSION_INFO", f"version resource key {key!r}")
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed)
    check(signature == 0xFEEF04BD, "no VS_FIXEDFILEINFO")
    values = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for language, _, strings, _ in tables:
                check(language.lower() == "080404b0", f"string table language {language}")
                values.update((k, v.decode("utf-16-le").rstrip("\0")) for k, v, _, _ in strings)
    return values, (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check_resources(exe, version, year, icon_png_256):
    resources = pe_resources(exe)
    name = os.path.basename(exe)
    values, fixed = version_strings(resources[(RT_VERSION, 1)])
    expected = {"ProductName": "Vexto 安装程序", "CompanyName": "Vexto", "FileDescription": DESCRIPTIONS[name],
                "FileVersion": version, "ProductVersion": version, "OriginalFilename": name,
                "LegalCopyright": f"Copyright © {year} Vexto"}
    for key, value in expected.items():
        check(values.get(key) == value, f"{name}: {key} is {values.get(key)!r}, expected {value!r}")
    check(fixed == tuple(int(p) for p in version.split(".")) + (0,), f"{name}: fixed file version {fixed}")

    manifest = ET.fromstring(resources[(RT_MANIFEST, 1)])
    levels = [e.get("level") for e in manifest.iter() if e.tag.endswith("}requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"{name}: requested execution levels {levels}")
    awareness = [e.text for e in manifest.iter() if e.tag.endswith("}dpiAwareness")]
    check(awareness and awareness[0].split(",")[0].strip() == "PerMonitorV2", f"{name}: DPI awareness {awareness}")

    # The icon group with the lowest id is the one Explorer shows.
    group_id = min(ident for kind, ident in resources if kind == RT_GROUP_ICON)
    group = resources[(RT_GROUP_ICON, group_id)]
    sizes, images = {}, {}
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        width, height, *_, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes[width or 256] = height or 256
        images[width or 256] = resources[(RT_ICON, icon_id)]
    check(sizes == {s: s for s in ICON_SIZES}, f"{name}: icon sizes {sorted(sizes.items())}")
    check(images[256] == icon_png_256, f"{name}: the 256 px icon is not resources/vexto-icon.svg rendered")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True, help="the checkout to release")
    parser.add_argument("--work", required=True, help="a folder for the copies and builds (emptied first)")
    parser.add_argument("--wine", default=wine_path())
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    work = os.path.abspath(args.work)

    commit_time = int(run(["git", "-C", source, "log", "-1", "--format=%ct"], check=True).stdout)
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)", open(os.path.join(source, "CMakeLists.txt")).read())[1]
    year = time.strftime("%Y", time.gmtime(commit_time))
    # Different folder names and depths, so a path that leaks into the output shows.
    a, b = os.path.join(work, "a"), os.path.join(work, "second", "checkout-b")
    copy_checkout(source, a, commit_time)
    copy_checkout(source, b, commit_time)

    vendor_key(work)
    check_refusals(a, work)

    ca_key, ca_cert = make_ca(os.path.join(work, "ca"), "Vexto Release Test CA")
    pfx, password = make_signer(os.path.join(work, "ca"), ca_key, ca_cert)
    _, other_ca = make_ca(os.path.join(work, "other-ca"), "Some Other CA")

    authority = TimeStampAuthority(os.path.join(work, "ca"), ca_key, ca_cert)
    try:
        signed = release(a, release_env(VEXTO_SIGN_PFX=pfx, VEXTO_SIGN_PASSWORD_FILE=password,
                                        VEXTO_SIGN_TIMESTAMP_URL=authority.url),
                         "--service-base", SERVICE_BASE, "--help-url", HELP_URL)
    finally:
        authority.stop()
    check(authority.replies == len(PROGRAMS), f"{authority.replies} time stamps asked for {len(PROGRAMS)} programs")
    check(signed.returncode == 0, f"signed release failed:\n{signed.stdout}\n{signed.stderr}")
    check("unsigned" not in signed.stdout and "signed with" in signed.stdout, f"signed release said {signed.stdout!r}")
    unsigned = release(b, release_env(DEFAULT_SERVICE_BASE=SERVICE_BASE, HELP_DOCS_URL=HELP_URL))
    check(unsigned.returncode == 0, f"unsigned release failed:\n{unsigned.stdout}\n{unsigned.stderr}")
    check("unsigned" in unsigned.stdout, f"unsigned release did not say so: {unsigned.stdout!r}")

    check_outputs(source, a, b, version, year, ca_cert, other_ca, args.wine, work)
    print("release test: passed")


def check_outputs(source, a, b, version, year, ca_cert, other_ca, wine, work):
    icon_png_256 = subprocess.run(["rsvg-convert", "--width=256", "--height=256",
                                   os.path.join(source, "resources", "vexto-icon.svg")],
                                  capture_output=True, check=True).stdout
    zip_name = f"vexto-installer-{version}-windows-x64.zip"
    for checkout, ca_ok in ((a, True), (b, False)):
        out = os.path.join(checkout, "build", "release")
        check(sorted(os.listdir(out)) == sorted([*PROGRAMS, "SHA256SUMS", zip_name]), f"{out}: {os.listdir(out)}")
        sums = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=out)
        check(sums.returncode == 0 and sums.stdout.count(": OK") == 3, f"{out}: SHA256SUMS: {sums.stdout}")
        with zipfile.ZipFile(os.path.join(out, zip_name)) as archive:
            check(archive.namelist() == list(PROGRAMS), f"{zip_name} holds {archive.namelist()}")
            for program in PROGRAMS:
                check(archive.read(program) == open(os.path.join(out, program), "rb").read(),
                      f"{zip_name}: {program} differs from the one beside it")
        for program in PROGRAMS:
            exe = os.path.join(out, program)
            check_resources(exe, version, year, icon_png_256)
            blob = open(exe, "rb").read()
            check(SERVICE_BASE.encode() in blob, f"{program}: the service address is not compiled in")
            if ca_ok:
                result = verify(exe, ca_cert)
                check(result.returncode == 0, f"{program}: signature does not verify:\n{result.stdout}{result.stderr}")
                check(verify(exe, other_ca).returncode != 0, f"{program}: verifies against an unrelated CA")
            else:
                check(verify(exe, ca_cert).returncode != 0, f"{program}: the unsigned build verifies")

    # Reproducible: the signed build's programs before signing equal the unsigned build's, byte for byte.
    for program in PROGRAMS:
        first = open(os.path.join(a, "build", "release-tree", "bin", program), "rb").read()
        second = open(os.path.join(b, "build", "release", program), "rb").read()
        check(first == second, f"{program} differs between two builds of one commit: "
                               f"{hashlib.sha256(first).hexdigest()} and {hashlib.sha256(second).hexdigest()}")

    # Into a file, not a pipe: the Wine services that a first program starts inherit its output and outlive it.
    wine_env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.environ.get("WINEPREFIX", os.path.join(work, "wine")))
    shown_file = os.path.join(work, "version.txt")
    with open(shown_file, "w") as f:
        subprocess.run([wine, os.path.join(b, "build", "release", "vexto-installer-cli.exe"), "--version"],
                       env=wine_env, stdout=f, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=False)
    shown = open(shown_file).read()
    check(shown.strip() == f"vexto-installer-cli {version}", f"--version printed {shown!r}")


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
