# Sourced by the start-up benches. make_installed_device DIR: a device root
# for a normal start: both applications installed (as copies of true), the
# support files in the shared folder, a choice stored.
make_installed_device() {
  local root=$1
  mkdir -p "$root/Mounted Volume/Release" "$root/Mounted Volume/Mirta" "$root/Mounted Volume/ZuzEriz/KT7"
  cp /bin/true "$root/Mounted Volume/Release/QM.exe"
  cp /bin/true "$root/Mounted Volume/Mirta/PLV.exe"
  printf 'library' >"$root/Mounted Volume/ZuzEriz/KT7/GeoShiftLib.dll"
  printf 'program' >"$root/Mounted Volume/ZuzEriz/KT7/GeoShift.exe"
  printf 'Mounted Volume\\Mirta\\PLV.exe' >"$root/config.txt"
}
