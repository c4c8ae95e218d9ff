#!/usr/bin/env python3
"""Reads a device image's description and checks it before anything is
downloaded or built.

    description.py FILE [--set KEY=VALUE]...

The description is data: `key = value` lines, `#` comments and blank lines,
never run. Every key may be left out (dist/image/example/my-device.conf
lists them with their defaults). Paths are relative to the description's
folder. On success the settings are printed one a line, `key=value`, with
paths made absolute and defaults filled in; a list key (package, install)
gives one line per item. On the first fault one line names it, on stderr,
and the exit code is 65 (EX_DATAERR).

--set gives a key as a line at the description's end would, its path
relative to the current folder, and takes the place of the description's
own value of a single key (a list key gets one item more): a build of the
same description for another release or another package.
"""
import base64
import binascii
import os
import re
import stat
import sys

SUITES = ("bookworm", "trixie")
ARCHES = ("amd64", "arm64")
ROTATIONS = ("normal", "left", "right", "inverted")
# Sizes as genimage takes them, with the least a partition may have:
# systemd-boot, a kernel and two initramfs images; a Debian system with X
# and Mesa; the device root, apt's lists and downloads.
SIZES = {"esp_size": ("256M", 64), "root_size": ("2G", 1024), "state_size": ("512M", 64)}
LISTS = ("package", "install")
SINGLE = (
    "suite", "arch", "loader_package", "image_id", "image_version", "hostname", "device_root",
    "panel_connector", "panel_mode", "rotation", "blank_after",
    "fleet_repository", "fleet_suite", "fleet_components", "fleet_key", "fleet_releases", "release_key",
) + tuple(SIZES)

# What the kernel's video= option and /sys/class/drm/card0-NAME call a
# connector: DSI-1, LVDS-1, eDP-1, HDMI-A-1, Virtual-1.
CONNECTOR = re.compile(r"^[A-Za-z]+(-[A-Za-z]+)?-[0-9]+$")
MODE = re.compile(r"^[1-9][0-9]{1,4}x[1-9][0-9]{1,4}(@[1-9][0-9]{0,2})?$")
# os-release(5): IMAGE_ID lower case, no spaces; IMAGE_VERSION no spaces,
# and what a version sorts by. The version also names the system's root
# slot (its partition label, kt7_VERSION, at most 36 characters) and its
# boot entry, where a + would begin the boot loader's count of tries.
IMAGE_ID = re.compile(r"^[a-z0-9][a-z0-9._-]*$")
VERSION = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._~-]{0,31}$")
HOSTNAME = re.compile(r"^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$")
PACKAGE_NAME = re.compile(r"^[a-z0-9][a-z0-9+.-]+$")
APT_WORD = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._/+-]*$")
REPOSITORY = re.compile(r"^(https?://[^\s]+|file:/[^\s]*)$")
# systemd-sysupdate downloads a release's files over HTTP(S) only.
RELEASES = re.compile(r"^https?://[^\s]+$")
SIZE = re.compile(r"^([1-9][0-9]*)([MG])$")
# A Debian package is an ar archive whose first member is debian-binary.
DEB_MAGIC = b"!<arch>\ndebian-binary"


class Refused(Exception):
    """A fault of the description: the one line that names it."""


def parse_line(values, line, where, base, overriding=False):
    """Adds one line's key and value to `values` (key: (where, value, base);
    a list key's: a list of them)."""
    stripped = line.strip()
    if not stripped or stripped.startswith("#"):
        return
    key, equals, value = stripped.partition("=")
    key, value = key.strip(), value.strip()
    if not equals or not key:
        raise Refused("%s: not a 'key = value' line: %s" % (where, stripped))
    if key in LISTS:
        values.setdefault(key, []).append((where, value, base))
    elif key in SINGLE:
        if key in values and not overriding:
            raise Refused("%s: %s is given twice (first at %s)" % (where, key, values[key][0]))
        values[key] = (where, value, base)
    else:
        raise Refused("%s: unknown key '%s'" % (where, key))


def parse(text, name, base, settings=()):
    """The description's keys and values, then those of --set."""
    values = {}
    for number, line in enumerate(text.splitlines(), 1):
        parse_line(values, line, "%s:%d" % (name, number), base)
    for setting in settings:
        parse_line(values, setting, "--set %s" % setting, os.getcwd(), overriding=True)
    return values


# The first packet of a transferable key (RFC 9580): a public key, or a
# secret key, which holds the public one too; and the armour of each.
KEY_TAGS = {6: "public", 5: "secret"}
ARMOUR_BEGINS = (b"-----BEGIN PGP PUBLIC KEY BLOCK-----", b"-----BEGIN PGP PRIVATE KEY BLOCK-----")


def key_form(path, kinds=("public",)):
    """'asc' or 'gpg' for a file that holds an OpenPGP key of one of those
    kinds, armoured or not (what apt's Signed-By takes, by that extension),
    or None. A key is a transferable public or secret key: its first packet
    is a public key (tag 6) or a secret key (tag 5) of version 4, 5 or 6."""
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    form = "gpg"
    if data.lstrip().startswith(ARMOUR_BEGINS):
        form = "asc"
        lines = data.lstrip().splitlines()[1:]
        # Armour headers end at the first blank line; the body ends at the
        # checksum (=XXXX) or the END line.
        while lines and lines[0].strip() and b":" in lines[0]:
            lines.pop(0)
        body = []
        for line in lines:
            line = line.strip()
            if line.startswith(b"=") or line.startswith(b"-----"):
                break
            body.append(line)
        try:
            data = base64.b64decode(b"".join(body), validate=True)
        except binascii.Error:
            return None
    if len(data) < 3 or not data[0] & 0x80:
        return None
    if data[0] & 0x40:
        tag, header = data[0] & 0x3F, 2 if data[1] < 192 else 3 if data[1] < 224 else 6
    else:
        tag, header = (data[0] >> 2) & 0x0F, (2, 3, 5, 1)[data[0] & 0x03]
    if KEY_TAGS.get(tag) not in kinds or len(data) <= header or data[header] not in (4, 5, 6):
        return None
    return form


def device_root_fault(root):
    """What keeps a folder from being copied into the device root, or None:
    a link that leads out of it (an application that is not in it), or a
    file that is neither a regular file, a folder nor a link."""
    real_root = os.path.realpath(root)
    for folder, folders, files in os.walk(root):
        for entry in folders + files:
            path = os.path.join(folder, entry)
            shown = os.path.relpath(path, root)
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                target = os.readlink(path)
                # On the device an absolute link names the device's own
                # files, not the device root's.
                resolved = os.path.realpath(path)
                if os.path.isabs(target) or os.path.commonpath([real_root, resolved]) != real_root:
                    return "the link '%s' leads out of the folder (to %s)" % (shown, target)
            elif not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
                return "'%s' is not a regular file, a folder or a link" % shown
    return None


class Checker:
    def __init__(self, values):
        self.values = values

    def raw(self, key):
        entry = self.values.get(key)
        return entry[1] if entry else None

    def where(self, key):
        return self.values[key][0]

    def refuse(self, key, message):
        raise Refused("%s: %s %s" % (self.where(key), key, message))

    def choice(self, key, allowed, default):
        value = self.raw(key)
        if value is None:
            return default
        if value not in allowed:
            self.refuse(key, "'%s' is not one of %s" % (value, ", ".join(allowed)))
        return value

    def matching(self, key, pattern, what, default=None):
        value = self.raw(key)
        if value is None:
            return default
        if not pattern.match(value):
            self.refuse(key, "'%s' is not %s" % (value, what))
        return value

    def releases(self, s):
        """The whole-system releases: the key that signs them (whose public
        part the device checks them with) and where the fleet serves them."""
        releases = self.matching("fleet_releases", RELEASES, "an http:// or https:// address")
        if self.raw("release_key") is not None:
            key = self.path("release_key", self.raw("release_key"), self.where("release_key"), "file",
                            self.base("release_key"))
            if key_form(key, ("public", "secret")) is None:
                self.refuse("release_key", "%s is not an OpenPGP public or secret key" % key)
            s["release_key"] = key
        if releases and "release_key" not in s:
            self.refuse("fleet_releases", "has no release_key (the key that signs the releases)")
        if s["suite"] == "bookworm":
            for key in ("fleet_releases", "release_key"):
                if self.raw(key) is not None:
                    self.refuse(key, "is for whole-system releases, and Debian 12 (bookworm) has no systemd-sysupdate")
        if releases:
            s["fleet_releases"] = releases.rstrip("/")

    def base(self, key):
        return self.values[key][2]

    def path(self, key, value, where, kind, base):
        if not value:
            raise Refused("%s: %s names no %s" % (where, key, kind))
        path = os.path.normpath(os.path.join(base, value))
        exists = os.path.isdir(path) if kind == "folder" else os.path.isfile(path)
        if not exists:
            raise Refused("%s: %s: no %s %s" % (where, key, kind, path))
        return path

    def package_file(self, key, where, value, base):
        path = self.path(key, value, where, "file", base)
        with open(path, "rb") as f:
            if f.read(len(DEB_MAGIC)) != DEB_MAGIC:
                raise Refused("%s: %s: %s is not a Debian package" % (where, key, path))
        return path

    def size(self, key):
        default, least = SIZES[key]
        value = self.raw(key)
        if value is None:
            return default
        match = SIZE.match(value)
        if not match:
            self.refuse(key, "'%s' is not a size in MiB or GiB (512M, 2G)" % value)
        mib = int(match.group(1)) * (1024 if match.group(2) == "G" else 1)
        if mib < least:
            self.refuse(key, "%s is less than the least it may be, %dM" % (value, least))
        return value

    def settings(self):
        s = {}
        s["suite"] = self.choice("suite", SUITES, "trixie")
        s["arch"] = self.choice("arch", ARCHES, "amd64")
        if self.raw("loader_package") is not None:
            s["loader_package"] = self.package_file("loader_package", self.where("loader_package"),
                                                    self.raw("loader_package"), self.base("loader_package"))
        s["image_id"] = self.matching("image_id", IMAGE_ID, "an image name (a-z, 0-9, . _ -)", "kt7-device")
        version = self.matching("image_version", VERSION, "a version (up to 32 letters, digits, . _ ~ -)")
        if version is not None:
            s["image_version"] = version
        s["hostname"] = self.matching("hostname", HOSTNAME, "a host name (a-z, 0-9, -)", "kt7-device")
        if self.raw("device_root") is not None:
            root = self.path("device_root", self.raw("device_root"), self.where("device_root"), "folder",
                             self.base("device_root"))
            fault = device_root_fault(root)
            if fault:
                self.refuse("device_root", "%s: %s" % (root, fault))
            s["device_root"] = root

        connector = self.matching("panel_connector", CONNECTOR, "a connector's name (DSI-1, eDP-1, HDMI-A-1)")
        mode = self.matching("panel_mode", MODE, "a mode (800x480, or 800x480@60)")
        if connector and not mode:
            self.refuse("panel_connector", "%s has no panel_mode" % connector)
        if mode and not connector:
            self.refuse("panel_mode", "%s has no panel_connector" % mode)
        if connector:
            s["video"] = "%s:%s" % (connector, mode)
        s["rotation"] = self.choice("rotation", ROTATIONS, "normal")
        blank = self.raw("blank_after")
        if blank is not None:
            if not re.match(r"^(0|[1-9][0-9]{0,3})$", blank) or not (blank == "0" or 10 <= int(blank) <= 3600):
                self.refuse("blank_after", "'%s' is not 0 (never) or 10 to 3600 seconds" % blank)
        s["blank_after"] = blank or "0"

        repository = self.matching("fleet_repository", REPOSITORY, "an http://, https:// or file:/ address")
        for key in ("fleet_suite", "fleet_components", "fleet_key"):
            if self.raw(key) is not None and repository is None:
                self.refuse(key, "is given without fleet_repository")
        if repository:
            if self.raw("fleet_key") is None:
                self.refuse("fleet_repository", "has no fleet_key (the key that signs it)")
            key = self.path("fleet_key", self.raw("fleet_key"), self.where("fleet_key"), "file", self.base("fleet_key"))
            form = key_form(key)
            if form is None:
                self.refuse("fleet_key", "%s is not an OpenPGP public key" % key)
            s["fleet_key_form"] = form
            s["fleet_repository"] = repository
            s["fleet_suite"] = self.matching("fleet_suite", APT_WORD, "a suite's name", s["suite"])
            components = self.raw("fleet_components") or "main"
            if not all(APT_WORD.match(word) for word in components.split()):
                self.refuse("fleet_components", "'%s' are not components' names" % components)
            s["fleet_components"] = " ".join(components.split())
            s["fleet_key"] = key
        self.releases(s)
        for key in SIZES:
            s[key] = self.size(key)

        lists = {"package": [], "install": []}
        for where, value, base in self.values.get("package", []):
            lists["package"].append(self.package_file("package", where, value, base))
        for where, value, _ in self.values.get("install", []):
            for name in value.split():
                if not PACKAGE_NAME.match(name):
                    raise Refused("%s: install: '%s' is not a package's name" % (where, name))
                lists["install"].append(name)
        return s, lists


def read(path, settings=()):
    """The checked settings of the description at `path` with `settings`
    (--set's) over it, and its lists."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as error:
        raise Refused("%s: cannot be read: %s" % (path, error)) from None
    values = parse(text, path, os.path.dirname(os.path.abspath(path)), settings)
    return Checker(values).settings()


def main(argv):
    args = list(argv)
    overrides = []
    positional = []
    while args:
        arg = args.pop(0)
        if arg == "--set" and args:
            overrides.append(args.pop(0))
        else:
            positional.append(arg)
    if len(positional) != 1 or positional[0].startswith("-"):
        print("usage: description.py FILE [--set KEY=VALUE]...", file=sys.stderr)
        return 64
    try:
        settings, lists = read(positional[0], overrides)
    except Refused as fault:
        print("image description: %s" % fault, file=sys.stderr)
        return 65
    for key, value in settings.items():
        print("%s=%s" % (key, value))
    for key, items in lists.items():
        for item in items:
            print("%s=%s" % (key, item))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
