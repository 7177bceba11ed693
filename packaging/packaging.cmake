# Installation layout and the Debian package (`make package`, CPack DEB).
#
#   /usr/bin/orvanta-solution, /usr/bin/quorvex
#   /usr/lib/orvanta-solution/_up_/frontend/dist     web UI the service serves
#   /usr/lib/orvanta-solution/_up_/solutions         sample solutions
#   /usr/lib/orvanta-solution/_up_/restore_profiles  factory-restore profiles
#   /usr/lib/orvanta-solution/binaries/_internal     service runtime files (Swagger UI)
#
# The host finds its resources at <exe dir>/../lib/orvanta-solution; the runtime directory
# there makes it copy the service into the user's data directory and start that copy.

include(GNUInstallDirs)

# Installing (and packaging) takes the tree as built: `make package` builds first, and the
# package test runs on the tree `make test` built. Otherwise cpack would build every test
# and benchmark before it starts.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ORVANTA_PACKAGE_NAME "orvanta-solution")
set(ORVANTA_APP_ID "com.tembrixstudio.orvanta-solution")
set(ORVANTA_RESOURCE_DEST "lib/${ORVANTA_PACKAGE_NAME}")
# The project's public web address, where the store's screenshots live. Empty until the
# project has one: an address nobody serves yet could be registered by anyone.
set(ORVANTA_HOMEPAGE_URL "" CACHE STRING "Project homepage (https), for the AppStream metainfo")

set(packaging_dir "${CMAKE_SOURCE_DIR}/packaging")
set(generated_dir "${CMAKE_BINARY_DIR}/packaging")

install(TARGETS orvanta-solution quorvex RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${ORVANTA_FRONTEND_DIST}/"
        DESTINATION "${ORVANTA_RESOURCE_DEST}/_up_/frontend/dist")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/solutions/"
        DESTINATION "${ORVANTA_RESOURCE_DEST}/_up_/solutions"
        USE_SOURCE_PERMISSIONS)
# Deployment scripts run as programs, whatever mode the checkout gave them.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/solutions/"
        DESTINATION "${ORVANTA_RESOURCE_DEST}/_up_/solutions"
        FILES_MATCHING PATTERN "*.sh"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE)
# Factory-restore profiles sit beside the solutions, where the service looks for them.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/restore_profiles/"
        DESTINATION "${ORVANTA_RESOURCE_DEST}/_up_/restore_profiles"
        PATTERN "make_test_images.py" EXCLUDE)
# Their scripts keep their shebang (they are sent to the device's shell), so they are marked
# as programs too.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/restore_profiles/"
        DESTINATION "${ORVANTA_RESOURCE_DEST}/_up_/restore_profiles"
        FILES_MATCHING PATTERN "*.sh"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                    WORLD_READ WORLD_EXECUTE)
install(DIRECTORY "${CMAKE_BINARY_DIR}/binaries/_internal/"
        DESTINATION "${ORVANTA_RESOURCE_DEST}/binaries/_internal")

# Desktop integration.
install(FILES "${packaging_dir}/${ORVANTA_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
if(ORVANTA_HOMEPAGE_URL)
  set(METAINFO_HOMEPAGE "  <url type=\"homepage\">${ORVANTA_HOMEPAGE_URL}</url>\n")
  configure_file("${packaging_dir}/screenshots.xml.in" "${generated_dir}/screenshots.xml" @ONLY)
  file(READ "${generated_dir}/screenshots.xml" METAINFO_SCREENSHOTS)
else()
  set(METAINFO_HOMEPAGE "")
  set(METAINFO_SCREENSHOTS "")
endif()
configure_file("${packaging_dir}/${ORVANTA_APP_ID}.metainfo.xml.in"
               "${generated_dir}/${ORVANTA_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${generated_dir}/${ORVANTA_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${file}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps"
          RENAME "${ORVANTA_APP_ID}.png")
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/icons/icon.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${ORVANTA_APP_ID}.svg")

# Manual pages and the package's documentation, compressed the way Debian expects.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_docs)
foreach(source IN ITEMS orvanta-solution.1 quorvex.1 changelog.in)
  string(REGEX REPLACE "\\.in$" "" name "${source}")
  configure_file("${packaging_dir}/${source}" "${generated_dir}/${name}" @ONLY)
  add_custom_command(OUTPUT "${generated_dir}/${name}.gz"
    COMMAND "${GZIP_PROGRAM}" -9 -n -f -k "${generated_dir}/${name}"
    DEPENDS "${generated_dir}/${name}" VERBATIM)
  list(APPEND compressed_docs "${generated_dir}/${name}.gz")
endforeach()
add_custom_target(orvanta_packaging_docs ALL DEPENDS ${compressed_docs})
install(FILES "${generated_dir}/orvanta-solution.1.gz" "${generated_dir}/quorvex.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${generated_dir}/changelog.gz" "${packaging_dir}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${ORVANTA_PACKAGE_NAME}")

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${ORVANTA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tembrix Studio")
set(CPACK_PACKAGE_CONTACT "Tembrix Studio <packages@tembrixstudio.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "deploy IoT and edge-AI solutions onto devices")
set(CPACK_PACKAGE_DESCRIPTION
  "Orvanta Solution shows a catalogue of ready-made IoT and edge-AI solutions
and deploys them onto this computer, onto remote machines over SSH and onto
boards attached over USB serial. Every deployment can be followed live; the
applications left on devices can be managed and new solutions authored.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the application runs: process tools for the service's supervision, TLS for
# downloads, pkexec to install updates, python3 for the sample solutions' local services.
# Libraries quorvex loads at first use, which the package tools do not see: libsecret-1-0,
# libssh-4, libserialport0, libmosquitto1, libzip4, libssl3, libsoup-3.0-0, libsqlite3-0
# (backend/src/imports/).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "procps, glib-networking, pkexec, python3, libsecret-1-0, libssh-4, libserialport0, libmosquitto1, libzip4, libssl3, libsoup-3.0-0, libsqlite3-0")
# The live preview's converter, SSH, and what the sample solutions' stand-ins use.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, openssh-client, mosquitto, mosquitto-clients, espeak-ng")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io, python3-gi, gir1.2-gst-rtsp-server-1.0")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
