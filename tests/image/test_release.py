"""A whole-system release made by the recipe's release.sh from a small staged
tree: the files a device's systemd-sysupdate asks for, named by the version,
the entry naming them and their slot, the manifest as the files are and
signed by the release key, and the root slot's file system holding the tree
without the ESP's and the state partition's content."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE = os.path.join(HERE, "..", "..", "dist", "image")
RELEASE_SH = os.path.join(IMAGE, "release.sh")


def run(command, **options):
    options.setdefault("stdout", subprocess.PIPE)
    return subprocess.run(command, stderr=subprocess.PIPE, text=True, **options)


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = cls.dir.name
        home = os.path.join(cls.path, "gnupg")
        os.makedirs(home, mode=0o700)
        run(["gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-generate-key",
             "Releases <releases@example.invalid>", "ed25519", "sign", "never"], check=True)
        cls.secret = os.path.join(cls.path, "secret.gpg")
        cls.public = os.path.join(cls.path, "public.gpg")
        with open(cls.secret, "w") as f:
            run(["gpg", "--homedir", home, "--batch", "--export-secret-keys"], stdout=f, check=True)
        with open(cls.public, "w") as f:
            run(["gpg", "--homedir", home, "--batch", "--export"], stdout=f, check=True)
        run(["gpgconf", "--homedir", home, "--kill", "all"])
        cls.tree = os.path.join(cls.path, "tree")
        files = {
            "usr/lib/os-release": "ID=debian\nIMAGE_ID=kt7-device\nIMAGE_VERSION=2027.1\n",
            "etc/hostname": "kt7-device\n",
            "boot/efi/kt7/kt7_2027.1.vmlinuz": "a kernel\n",
            "boot/efi/kt7/kt7_2027.1.initrd": "an initramfs\n",
            "boot/efi/loader/loader.conf": "timeout 0\n",
            "boot/efi/loader/entries/kt7_2027.1.conf": (
                "title KT7 2027.1\nversion 2027.1\nlinux /kt7/kt7_2027.1.vmlinuz\ninitrd /kt7/kt7_2027.1.initrd\n"
                "options root=PARTLABEL=kt7_2027.1 ro panic=10 quiet\n"),
            "var/lib/kt7-state/kt7-loader/config.txt": "the state partition's\n",
        }
        for name, text in files.items():
            path = os.path.join(cls.tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def release(self, version, key, name):
        settings = os.path.join(self.path, name + ".settings")
        with open(settings, "w") as f:
            f.write("image_version=2027.1\n" + ("release_key=%s\n" % key if key else ""))
        out = os.path.join(self.path, name)
        return out, run(["bash", RELEASE_SH, self.tree, settings, out, version])

    def root_file(self, image, name):
        return run(["debugfs", "-R", "cat %s" % name, image]).stdout

    def test_the_next_version_from_the_same_tree(self):
        out, result = self.release("2027.2", self.secret, "next")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["SHA256SUMS", "SHA256SUMS.gpg", "kt7_2027.2.conf", "kt7_2027.2.initrd",
                                                   "kt7_2027.2.root.raw.xz", "kt7_2027.2.vmlinuz"])
        checked = run(["gpgv", "--keyring", self.public, os.path.join(out, "SHA256SUMS.gpg"), os.path.join(out, "SHA256SUMS")])
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=out).returncode, 0)
        with open(os.path.join(out, "kt7_2027.2.conf")) as f:
            self.assertEqual(f.read(), "title KT7 2027.2\nversion 2027.2\nlinux /kt7/kt7_2027.2.vmlinuz\n"
                             "initrd /kt7/kt7_2027.2.initrd\noptions root=PARTLABEL=kt7_2027.2 ro panic=10 quiet\n")
        with open(os.path.join(out, "kt7_2027.2.vmlinuz")) as f:
            self.assertEqual(f.read(), "a kernel\n")
        image = os.path.join(self.path, "root.ext4")
        with open(image, "wb") as f:
            subprocess.run(["xz", "-dc", os.path.join(out, "kt7_2027.2.root.raw.xz")], stdout=f, check=True)
        release = self.root_file(image, "/usr/lib/os-release")
        self.assertEqual([line for line in release.splitlines() if line.startswith("IMAGE_VERSION=")],
                         ["IMAGE_VERSION=2027.2"])
        self.assertEqual(self.root_file(image, "/etc/hostname"), "kt7-device\n")
        # The ESP's and the state partition's files are theirs; their mount
        # points stay, empty.
        for folder in ("/boot/efi", "/var/lib/kt7-state"):
            listing = run(["debugfs", "-R", "ls -p %s" % folder, image]).stdout.split("\n")
            self.assertEqual(sorted(line.split("/")[5] for line in listing if line.count("/") >= 6), [".", ".."], folder)
        # The tree itself is left as it was.
        with open(os.path.join(self.tree, "usr/lib/os-release")) as f:
            self.assertIn("IMAGE_VERSION=2027.1\n", f.read())

    def test_a_public_key_leaves_the_release_to_be_signed_elsewhere(self):
        out, result = self.release("2027.1", self.public, "public")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("SHA256SUMS.gpg", os.listdir(out))
        self.assertIn("SHA256SUMS", os.listdir(out))

    def test_a_version_that_cannot_name_a_slot_is_refused_before_anything_is_written(self):
        out, result = self.release("2027.2+1", self.secret, "refused")
        self.assertEqual(result.returncode, 65)
        self.assertIn("image_version '2027.2+1' is not a version", result.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
