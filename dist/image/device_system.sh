#!/usr/bin/env bash
# Makes an installed Debian tree (mmdebstrap's customize hooks, $1) the
# system of a device that an integrator flashes: the loader's session
# enabled, a root that no boot writes, what must persist on a state
# partition, nothing that logs anyone in.
#
#   device_system.sh system TREE HOSTNAME  the device's system
#   device_system.sh settings TREE SETTINGS
#                                          the description's settings (the
#                                          checked ones, description.py's
#                                          lines): the kiosk's, the system's
#                                          version, the fleet's apt source;
#                                          before the initramfs is made
#   device_system.sh device-root TREE FOLDER
#                                          FOLDER's applications and support
#                                          files into the loader's device root
#   device_system.sh releases TREE URL KEY
#                                          whole-system updates from the
#                                          release server at URL, whose
#                                          releases KEY signs
#   device_system.sh layout TREE ARCH VERSION OPTIONS
#                                          after the initramfs: the boot
#                                          loader's files for the system of
#                                          that version and the state
#                                          partition's content
#
# The disk itself (GPT: ESP, two root slots, state) is laid out from the tree by
# genimage (disk.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
phase=$1 tree=$2
# shellcheck source=settings.sh
. "$here/settings.sh"

system() {
  local hostname=$1 name path
  chroot "$tree" systemctl enable kt7-loader.service
  echo "$hostname" >"$tree/etc/hostname"
  {
    cat "$here/fstab"
    echo "# What outlives a boot, on the state partition (dist/image/persisting)."
    while read -r name path; do
      printf '/var/lib/kt7-state/%-17s %-26s none  bind  0 0\n' "$name" "$path"
    done < <(persisting)
  } >"$tree/etc/fstab"
  chmod 0644 "$tree/etc/fstab"
  install -d "$tree/var/lib/kt7-state"
  # The system's locale, which the display's login reads (pam_env) and
  # reports missing at every start: none set, so programs keep the C locale
  # that a minimal system has without the file.
  [ -e "$tree/etc/default/locale" ] ||
    echo "# The device's locale (locale(5), update-locale(8)); none set: the C locale." >"$tree/etc/default/locale"

  # The machine's identity, made at the first boot on the state partition
  # (the initramfs mounts it before systemd reads the identity).
  install -m 0755 "$here/state-mount" "$tree/etc/initramfs-tools/scripts/local-bottom/kt7-state"
  install -m 0755 "$here/state-mount-hook" "$tree/etc/initramfs-tools/hooks/kt7-state"
  rm -f "$tree/etc/machine-id"
  ln -s /var/lib/kt7-state/machine-id "$tree/etc/machine-id"
  # D-Bus's link to it, which its tmpfiles rule cannot make on a read-only
  # root. Relative: mmdebstrap's cleanup removes the link where it finds its
  # target, which for an absolute link is the build machine's own file.
  if [ -d "$tree/var/lib/dbus" ]; then ln -sfn ../../../etc/machine-id "$tree/var/lib/dbus/machine-id"; fi

  # What a steady boot would write: the journal and the login records go to
  # memory; the random seed is not kept (the kernel seeds itself, and a seed
  # file is a write at every boot and every shutdown).
  install -D -m 0644 "$here/journald.conf" "$tree/etc/systemd/journald.conf.d/kt7-device.conf"
  install -D -m 0644 "$here/tmpfiles.conf" "$tree/etc/tmpfiles.d/kt7-device.conf"
  chroot "$tree" systemctl mask systemd-random-seed.service
  # Updates are the fleet's (apt-daily would fetch lists on its own
  # schedule); the daily backup and the file system timers write too.
  local timer
  for timer in apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer fstrim.timer; do
    if [ -e "$tree/usr/lib/systemd/system/$timer" ] || [ -e "$tree/lib/systemd/system/$timer" ]; then
      chroot "$tree" systemctl disable "$timer"
    fi
  done
  # The device's file systems are its fstab's alone. systemd's generator of
  # mounts from the partition table would mount the ESP at /efi (systemd 254
  # on), a folder that it cannot make on the read-only root (a failed unit at
  # every boot), and with the ESP mounted the boot loader's random seed would
  # be written to it at every boot.
  install -d "$tree/etc/systemd/system-generators"
  ln -sfn /dev/null "$tree/etc/systemd/system-generators/systemd-gpt-auto-generator"
  # systemd's jobs for a changed /usr (ConditionNeedsUpdate=) compare with
  # these stamps; without them they would try to write at every boot.
  touch "$tree/etc/.updated" "$tree/var/.updated"
  # Folders that services would make at their first start (StateDirectory=),
  # which a read-only root cannot: logind's, and those where the panel's
  # backlight and the radios' state would be saved (not kept: a write at
  # every shutdown).
  install -d "$tree/var/lib/systemd/linger" "$tree/var/lib/systemd/backlight" "$tree/var/lib/systemd/rfkill"

  # No login anywhere: no getty on a virtual terminal, the serial line or a
  # virtual console, none spawned on a terminal switch, and root has no
  # password.
  install -D -m 0644 "$here/logind.conf" "$tree/etc/systemd/logind.conf.d/kt7-device.conf"
  chroot "$tree" systemctl mask getty@.service serial-getty@.service console-getty.service \
    container-getty@.service autovt@.service
  rm -f "$tree/etc/systemd/system/getty.target.wants/getty@tty1.service"
  chroot "$tree" usermod --password '*' root

  # Updates: the root writable for dpkg's transaction alone. The apt hook
  # comes last: from here on apt in this tree would call it.
  install -D -m 0755 "$here/root-writable" "$tree/usr/lib/kt7-device/root-writable"
  install -m 0644 "$here/kt7-root-read-only.service" "$tree/etc/systemd/system/kt7-root-read-only.service"
  install -m 0644 "$here/71kt7-keep-settings" "$tree/etc/apt/apt.conf.d/71kt7-keep-settings"
  install -m 0644 "$here/70kt7-read-only-root" "$tree/etc/apt/apt.conf.d/70kt7-read-only-root"

  [ ! -x "$tree/usr/lib/systemd/systemd-sysupdate" ] || system_updates
}

# Whole-system updates, where the suite has systemd-sysupdate (Debian 13):
# the trial boots of a new version and their blessing. Where the updates
# come from is the releases phase's.
system_updates() {
  install -D -m 0755 "$here/system-trial" "$tree/usr/lib/kt7-device/system-trial"
  local unit
  for unit in kt7-system-proven.service kt7-system-trial.timer kt7-system-trial.service kt7-system-update.service \
    kt7-system-update.timer; do
    install -m 0644 "$here/$unit" "$tree/etc/systemd/system/$unit"
  done
  chroot "$tree" systemctl enable kt7-system-proven.service kt7-system-trial.timer
  # The boot loader and its random seed stay as flashed: one copy on the
  # ESP serves both slots, and a seed written at every boot is a write to
  # the ESP. A kernel reaches the ESP only with its system's release, by
  # its version's name, so the boot loader's own kernel hooks (which would
  # add entries of their own for a kernel installed in place) are removed.
  chroot "$tree" systemctl mask systemd-boot-update.service systemd-boot-random-seed.service
  rm -f "$tree/etc/kernel/postinst.d/zz-systemd-boot" "$tree/etc/kernel/postrm.d/zz-systemd-boot" \
    "$tree/etc/initramfs/post-update.d/systemd-boot"
}

# The fleet's whole-system releases: systemd-sysupdate's transfers from the
# server at URL, and KEY's public part as the keyring that it checks the
# releases' signatures with; updates looked for on the timer.
releases() {
  local url=$1 key=$2 transfer home replacement
  install -d "$tree/etc/sysupdate.d"
  # The address as it is, whatever of sed's | & \ it holds.
  replacement=$(printf '%s' "$url" | sed 's/[|&\\]/\\&/g')
  for transfer in "$here"/sysupdate/*.transfer.in; do
    sed "s|@URL@|$replacement|" "$transfer" >"$tree/etc/sysupdate.d/$(basename "$transfer" .in)"
  done
  home=$(mktemp -d)
  gpg --homedir "$home" --batch --quiet --import "$key"
  gpg --homedir "$home" --batch --export >"$tree/etc/systemd/import-pubring.gpg"
  gpgconf --homedir "$home" --kill all
  rm -rf "$home"
  [ -s "$tree/etc/systemd/import-pubring.gpg" ] || { echo "device_system.sh: no public key in $key" >&2; exit 1; }
  chmod 0644 "$tree/etc/systemd/import-pubring.gpg"
  chroot "$tree" systemctl enable kt7-system-update.timer
}

layout() {
  local arch=$1 version=$2 options=$3 boot_efi
  case $arch in
    amd64) boot_efi=BOOTX64.EFI ;;
    arm64) boot_efi=BOOTAA64.EFI ;;
    *) echo "device_system.sh: no boot loader for $arch" >&2; exit 64 ;;
  esac
  # The boot loader's partition, staged where genimage takes it from. The
  # system's kernel, initramfs and entry are named by its version, as its
  # root slot is (kt7_VERSION), so that the next version's come beside
  # them and the entry of each boots its own.
  local esp=$tree/boot/efi kernel initrd system=kt7_$version
  kernel=$(find "$tree/boot" -maxdepth 1 -name 'vmlinuz-*' | sort -V | tail -1)
  initrd=$(find "$tree/boot" -maxdepth 1 -name 'initrd.img-*' | sort -V | tail -1)
  [ -n "$kernel" ] && [ -n "$initrd" ] || { echo "device_system.sh: no kernel or initrd in /boot" >&2; exit 1; }
  rm -rf "$esp"
  install -d "$esp/EFI/BOOT" "$esp/loader/entries" "$esp/kt7"
  install -m 0644 "$tree"/usr/lib/systemd/boot/efi/systemd-boot*.efi "$esp/EFI/BOOT/$boot_efi"
  install -m 0644 "$here/loader.conf" "$esp/loader/loader.conf"
  sed -e "s|@VERSION@|$version|g" -e "s|@OPTIONS@|$options|" "$here/kt7.conf.in" >"$esp/loader/entries/$system.conf"
  # The boot loader starts the kernel through its EFI stub; arm64's kernel
  # package ships it compressed, which only a boot loader that unpacks it
  # could start.
  if gzip -t "$kernel" 2>/dev/null; then
    gzip -dc "$kernel" >"$esp/kt7/$system.vmlinuz"
  else
    install -m 0644 "$kernel" "$esp/kt7/$system.vmlinuz"
  fi
  install -m 0644 "$initrd" "$esp/kt7/$system.initrd"

  # The state partition's content: what the packages put in the folders
  # that persist, moved there; the root keeps the empty mount points.
  local name path
  while read -r name path; do
    move_to_state "$path" "$name"
  done < <(persisting)
  # In memory on the device: what the build left there is never seen.
  find "$tree/var/log" "$tree/var/tmp" "$tree/tmp" -mindepth 1 -delete
}

# persisting: "NAME PATH" of every folder that outlives a boot.
persisting() {
  sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/persisting"
}

# move_to_state PATH NAME: PATH's content (nothing where no package made
# it) becomes the state partition's NAME; PATH stays, empty, for its bind
# mount.
move_to_state() {
  local path=$tree$1 target=$tree/var/lib/kt7-state/$2
  rm -rf "$target"
  if [ -d "$path" ]; then mv "$path" "$target"; else install -d -m 0755 "$target"; fi
  install -d -m 0755 "$path"
}

settings() {
  local rotation blank version repository
  # The kiosk's settings where an operator would set them, in place of the
  # package's commented default; the defaults leave the file as shipped.
  rotation=$(setting rotation) blank=$(setting blank_after)
  set_default KT7_DISPLAY_ROTATION "$rotation" normal
  set_default KT7_DISPLAY_BLANK_AFTER "$blank" 0

  # The system's own name and version (os-release(5)), which an update
  # compares and a fleet reports. /etc/os-release is a link to it.
  version=$(setting image_version)
  sed -i '/^IMAGE_ID=/d; /^IMAGE_VERSION=/d' "$tree/usr/lib/os-release"
  printf 'IMAGE_ID=%s\nIMAGE_VERSION=%s\n' "$(setting image_id)" "$version" >>"$tree/usr/lib/os-release"

  # The fleet's signed repository, the device's source of its updates.
  repository=$(setting fleet_repository)
  if [ -n "$repository" ]; then
    local keyring=/etc/apt/keyrings/fleet.$(setting fleet_key_form)
    install -D -m 0644 "$(setting fleet_key)" "$tree$keyring"
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n' \
      "$repository" "$(setting fleet_suite)" "$(setting fleet_components)" "$keyring" \
      >"$tree/etc/apt/sources.list.d/fleet.sources"
  fi
}

# set_default NAME VALUE DEFAULT: NAME=VALUE in the loader's settings,
# unless VALUE is the default.
set_default() {
  local file=$tree/etc/default/kt7-loader name=$1 value=$2 default=$3
  [ "$value" != "$default" ] || return 0
  sed -i "/^#\{0,1\}$name=/d" "$file"
  echo "$name=$value" >>"$file"
}

# The device root: the integrator's applications and support files, root's
# and read-only to the loader's user, except where the loader itself writes
# (its catalogue is built in): config.txt at the top, the desktop's
# shortcuts, and the support copies in each application's folder.
device_root() {
  local folder=$1 root=$tree/var/lib/kt7-loader/device user
  user=$(chroot "$tree" id -u kt7):$(chroot "$tree" id -g kt7)
  install -d "$root"
  cp -R --no-preserve=all "$folder/." "$root/"
  chown -R -h 0:0 "$root"
  # Readable by all, executable where the integrator's file was, never
  # set-user-ID or writable by others.
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  (cd "$folder" && find . -type f -perm /111 -print0) | (cd "$root" && xargs -0r chmod 0755)
  local place
  for place in . config.txt "Mounted Volume/Release" "Mounted Volume/Mirta" \
    "Mounted Volume/Release/GeoShiftLib.dll" "Mounted Volume/Release/GeoShift.exe" \
    "Mounted Volume/Mirta/GeoShiftLib.dll" "Mounted Volume/Mirta/GeoShift.exe"; do
    [ ! -e "$root/$place" ] || chown -h "$user" "$root/$place"
  done
  [ ! -e "$root/Windows" ] || chown -R -h "$user" "$root/Windows"
}

case $phase in
  system) system "$3" ;;
  settings) settings=$3 settings ;;
  device-root) device_root "$3" ;;
  layout) layout "$3" "$4" "$5" ;;
  releases) releases "$3" "$4" ;;
  *) echo "usage: device_system.sh system|settings|device-root|releases|layout TREE ..." >&2; exit 64 ;;
esac
