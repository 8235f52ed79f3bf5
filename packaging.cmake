# The Debian package: `cpack -G DEB` in the release tree (scripts/package).
set(CPACK_PACKAGE_NAME vintrel)
set(CPACK_PACKAGE_VENDOR "The Vintrel developers")
set(CPACK_PACKAGE_CONTACT "The Vintrel developers <vintrel@vintrel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a magneto-optical disk library over SCSI")
# Lines within 80 columns with the blank that dpkg puts before each.
set(CPACK_PACKAGE_DESCRIPTION
    "Vintrel runs a magneto-optical disk library (autochanger) over the Linux\n"
    "SCSI-generic driver: it loads disks into the drives and returns them, imports\n"
    "and exports disks through the import/export slot, ejects the tray or its\n"
    "magazines, cleans the drives and reads hardware information. An emulated\n"
    "library serves demonstrations and training.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vintrel.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A revision of its own: the package's changelog is changelog.Debian.gz (data/).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VINTREL_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The udev rule acts through systemd-logind's seats; a drive's disk is mounted and unmounted
# through the desktop's disk service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd | udev, udisks2, gddrescue")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
