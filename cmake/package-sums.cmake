# Run by CPack after it made the packages: SHA256SUMS beside them, in sha256sum's own format, so
# that `sha256sum --check SHA256SUMS` checks a download.
set(lines "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} hash)
  get_filename_component(name ${package} NAME)
  string(APPEND lines "${hash}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${lines}")
