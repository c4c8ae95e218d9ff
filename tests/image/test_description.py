"""The image description's check: every fault refused with one line that
names the line and the key, before anything is built; what it takes given
back with paths made absolute and defaults filled in."""
import base64
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.path.join(HERE, "..", "..", "dist", "image")
sys.path.insert(0, IMAGE)

import description  # noqa: E402

DESCRIPTION_PY = os.path.join(IMAGE, "description.py")
SCRIPTS_IMAGE = os.path.join(HERE, "..", "..", "scripts", "image")
EXAMPLE = os.path.join(IMAGE, "example", "my-device.conf")
# A public key's first bytes, as gpg exports it: an old-format packet of tag
# 6 with a two-byte length, version 4.
PUBLIC_KEY = b"\x99\x00\x33\x04" + bytes(0x33 - 1)
SECRET_KEY = b"\x95\x00\x33\x04" + bytes(0x33 - 1)
DEB = description.DEB_MAGIC + b"/      0           0     0     644     4         `\n2.0\n"


class Fixture:
    """A folder with a description and the files it may name."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name
        self.write("app.deb", DEB)
        self.write("not-a.deb", b"#!/bin/sh\n")
        self.write("key.gpg", PUBLIC_KEY)
        self.write("key.asc", b"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" +
                   base64.b64encode(PUBLIC_KEY) + b"\n=abcd\n-----END PGP PUBLIC KEY BLOCK-----\n")
        self.write("secret.gpg", SECRET_KEY)
        self.write("notes.txt", b"the fleet's key is on the wiki\n")
        self.write("root/Mounted Volume/Release/QM.exe", b"#!/bin/sh\n", 0o700)
        self.write("outside/PLV.exe", b"#!/bin/sh\n", 0o755)

    def write(self, name, data, mode=0o644):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def description(self, text):
        return self.write("device.conf", text.encode())

    def cleanup(self):
        self.dir.cleanup()


class DescriptionTest(unittest.TestCase):
    def setUp(self):
        self.fixture = Fixture()
        self.addCleanup(self.fixture.cleanup)

    def refusal(self, text, settings=()):
        path = self.fixture.description(text)
        with self.assertRaises(description.Refused) as caught:
            description.read(path, settings)
        return str(caught.exception)

    def test_faults_are_refused_with_the_line_that_names_them(self):
        os.symlink("../../../outside/PLV.exe", os.path.join(self.fixture.path, "root/Mounted Volume/PLV.exe"))
        cases = [
            # (description, what the one line must say)
            ("rotaton = left\n", "device.conf:1: unknown key 'rotaton'"),
            ("# a comment\n\nsuite trixie\n", "device.conf:3: not a 'key = value' line"),
            ("suite = sid\n", "device.conf:1: suite 'sid' is not one of bookworm, trixie"),
            ("arch = armhf\n", "arch 'armhf' is not one of amd64, arm64"),
            ("rotation = left\nrotation = right\n", "device.conf:2: rotation is given twice (first at"),
            ("panel_connector = DSI-1\n", "device.conf:1: panel_connector DSI-1 has no panel_mode"),
            ("panel_mode = 800x480\n", "panel_mode 800x480 has no panel_connector"),
            ("panel_connector = DSI 1\npanel_mode = 800x480\n", "panel_connector 'DSI 1' is not a connector"),
            ("panel_connector = DSI-1\npanel_mode = 800 x 480\n", "panel_mode '800 x 480' is not a mode"),
            ("rotation = upside-down\n", "rotation 'upside-down' is not one of normal, left, right, inverted"),
            ("blank_after = 5\n", "blank_after '5' is not 0 (never) or 10 to 3600 seconds"),
            ("blank_after = 3601\n", "blank_after '3601' is not 0"),
            ("blank_after = 10m\n", "blank_after '10m' is not 0"),
            ("package = missing.deb\n", "device.conf:1: package: no file %s/missing.deb" % self.fixture.path),
            ("package = not-a.deb\n", "package: %s/not-a.deb is not a Debian package" % self.fixture.path),
            ("install = less Xorg\n", "install: 'Xorg' is not a package's name"),
            ("device_root = nowhere\n", "device_root: no folder"),
            ("device_root = root\n", "the link 'Mounted Volume/PLV.exe' leads out of the folder"),
            ("fleet_repository = ftp://example.com/kt7\nfleet_key = key.gpg\n", "is not an http://, https://"),
            ("fleet_repository = https://example.com/kt7\n", "fleet_repository has no fleet_key"),
            ("fleet_key = key.gpg\n", "fleet_key is given without fleet_repository"),
            ("fleet_repository = https://example.com/kt7\nfleet_key = notes.txt\n",
             "fleet_key %s/notes.txt is not an OpenPGP public key" % self.fixture.path),
            ("fleet_repository = https://example.com/kt7\nfleet_key = secret.gpg\n",
             "secret.gpg is not an OpenPGP public key"),
            ("fleet_repository = https://example.com/kt7\nfleet_key = key.gpg\nfleet_components = main; rm\n",
             "are not components' names"),
            ("image_version = 1.0 beta\n", "image_version '1.0 beta' is not a version"),
            # A + would begin the boot entry's count of tries.
            ("image_version = 1.0+deb13\n", "image_version '1.0+deb13' is not a version"),
            ("image_version = %s\n" % ("1" * 33), "image_version '%s' is not a version" % ("1" * 33)),
            ("hostname = My_Device\n", "hostname 'My_Device' is not a host name"),
            ("fleet_releases = https://updates.example.com/kt7\n", "fleet_releases has no release_key"),
            ("fleet_releases = file:/srv/releases\nrelease_key = secret.gpg\n",
             "fleet_releases 'file:/srv/releases' is not an http:// or https:// address"),
            ("release_key = notes.txt\n", "release_key %s/notes.txt is not an OpenPGP public or secret key"
             % self.fixture.path),
            ("suite = bookworm\nrelease_key = secret.gpg\n", "release_key is for whole-system releases, and "
             "Debian 12 (bookworm) has no systemd-sysupdate"),
            ("root_size = 2T\n", "root_size '2T' is not a size"),
            ("root_size = 512M\n", "root_size 512M is less than the least it may be, 1024M"),
        ]
        for text, said in cases:
            with self.subTest(text=text):
                self.assertIn(said, self.refusal(text))

    def test_a_link_to_an_absolute_path_leads_out(self):
        # On the device it would name the device's own files.
        os.symlink("/usr/bin/sh", os.path.join(self.fixture.path, "root/sh"))
        self.assertIn("the link 'sh' leads out of the folder (to /usr/bin/sh)", self.refusal("device_root = root\n"))

    def test_a_link_inside_the_folder_is_taken(self):
        os.symlink("Release/QM.exe", os.path.join(self.fixture.path, "root/Mounted Volume/QM"))
        settings, _ = description.read(self.fixture.description("device_root = root\n"))
        self.assertEqual(settings["device_root"], os.path.join(self.fixture.path, "root"))

    def test_an_empty_description_gives_the_plain_disk(self):
        settings, lists = description.read(self.fixture.description("# nothing\n"))
        self.assertEqual(settings, {
            "suite": "trixie", "arch": "amd64", "image_id": "kt7-device", "hostname": "kt7-device",
            "rotation": "normal", "blank_after": "0", "esp_size": "256M", "root_size": "2G", "state_size": "512M",
        })
        self.assertEqual(lists, {"package": [], "install": []})
        self.assertNotIn("video", settings)

    def test_what_it_takes_comes_back_whole(self):
        text = ("suite = bookworm\npanel_connector = HDMI-A-1\npanel_mode = 1280x800@60\nrotation = left\n"
                "blank_after = 600\npackage = app.deb\ninstall = less  nano\ninstall = curl\n"
                "fleet_repository = https://updates.example.com/kt7\nfleet_key = key.asc\n"
                "fleet_components = main  contrib\n")
        settings, lists = description.read(self.fixture.description(text))
        self.assertEqual(settings["video"], "HDMI-A-1:1280x800@60")
        self.assertEqual((settings["rotation"], settings["blank_after"]), ("left", "600"))
        self.assertEqual((settings["fleet_suite"], settings["fleet_components"]), ("bookworm", "main contrib"))
        self.assertEqual((settings["fleet_key"], settings["fleet_key_form"]),
                         (os.path.join(self.fixture.path, "key.asc"), "asc"))
        self.assertEqual(lists["package"], [os.path.join(self.fixture.path, "app.deb")])
        self.assertEqual(lists["install"], ["less", "nano", "curl"])

    def test_the_release_key_may_be_secret_or_public(self):
        # A secret key signs the releases on the build machine; a public one
        # only goes onto the device, for releases signed elsewhere.
        for key in ("secret.gpg", "key.asc"):
            with self.subTest(key):
                settings, _ = description.read(self.fixture.description(
                    "fleet_releases = https://updates.example.com/kt7/\nrelease_key = %s\n" % key))
                self.assertEqual((settings["fleet_releases"], settings["release_key"]),
                                 ("https://updates.example.com/kt7", os.path.join(self.fixture.path, key)))

    def test_set_takes_the_place_of_a_key_and_its_paths_are_the_callers(self):
        path = self.fixture.description("suite = trixie\npanel_connector = DSI-1\npanel_mode = 800x480\n")
        cwd = os.getcwd()
        os.chdir(os.path.join(self.fixture.path, "outside"))
        try:
            settings, _ = description.read(path, ["suite=bookworm", "loader_package=../app.deb"])
            refused = None
            try:
                description.read(path, ["rotaton=left"])
            except description.Refused as fault:
                refused = str(fault)
        finally:
            os.chdir(cwd)
        self.assertEqual(settings["suite"], "bookworm")
        self.assertEqual(settings["loader_package"], os.path.join(self.fixture.path, "app.deb"))
        self.assertEqual(refused, "--set rotaton=left: unknown key 'rotaton'")

    def test_the_example_is_a_description(self):
        settings, _ = description.read(EXAMPLE)
        self.assertEqual((settings["video"], settings["rotation"]), ("DSI-1:800x1280", "right"))
        self.assertTrue(os.path.isfile(os.path.join(settings["device_root"], "Mounted Volume/Release/QM.exe")))

    def test_the_command_says_one_line_and_prints_nothing_else(self):
        path = self.fixture.description("rotation = sideways\n")
        result = subprocess.run([sys.executable, DESCRIPTION_PY, path], capture_output=True, text=True)
        self.assertEqual(result.returncode, 65)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.count("\n"), 1)
        self.assertTrue(result.stderr.startswith("image description: %s:1: rotation 'sideways'" % path))

    def test_scripts_image_refuses_before_it_builds(self):
        path = self.fixture.description("panel_connector = eDP-1\n")
        out = os.path.join(self.fixture.path, "out")
        result = subprocess.run([SCRIPTS_IMAGE, path, out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 65)
        self.assertIn("panel_connector eDP-1 has no panel_mode", result.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
