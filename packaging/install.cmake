# Installing under the usual GNU folders, and the Debian package (cpack -G DEB; tools/package.sh).
#
#   bin/varnel-keyboard
#   libexec/varnel-keyboard/varnel-jack-probe        asked whether a JACK server answers
#   share/varnel-keyboard/                           the design pictures
#   share/applications/varnel-keyboard.desktop       the desktop menu entry
#   share/icons/hicolor/<n>x<n>/apps/varnel-keyboard.png
#   share/metainfo/org.example.varnel.keyboard.metainfo.xml
#   share/man/man1/varnel-keyboard.1.gz
#   share/doc/varnel-keyboard/copyright, changelog.gz

set(VARNEL_PICTURES_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/varnel-keyboard)

# The installed program looks for its pictures relative to its own file, so a prefix moved
# elsewhere (or unpacked somewhere else) still finds them.
file(RELATIVE_PATH VARNEL_PICTURES_FROM_PROGRAM
     "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}/varnel-keyboard")
set_property(SOURCE src/platform/qt/picture_store.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS VARNEL_PICTURES_FROM_PROGRAM="${VARNEL_PICTURES_FROM_PROGRAM}")
# The install folder of programs is never a place for settings, wherever the prefix is.
set_property(SOURCE src/platform/settings_location.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS VARNEL_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}")

install(TARGETS varnel-keyboard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The JACK helper, found relative to the program as the pictures are.
file(RELATIVE_PATH VARNEL_JACK_PROBE_FROM_PROGRAM
     "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBEXECDIR}/varnel-keyboard")
set_property(SOURCE src/sound/devices/jack_probe.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS VARNEL_JACK_PROBE_FROM_PROGRAM="${VARNEL_JACK_PROBE_FROM_PROGRAM}")
install(TARGETS varnel-jack-probe RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/varnel-keyboard)
install(DIRECTORY ${VARNEL_ASSETS_DIR}/ DESTINATION ${VARNEL_PICTURES_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.png" PATTERN "*.gif" PATTERN "*.ttf")
install(FILES packaging/varnel-keyboard.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/org.example.varnel.keyboard.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 32 64 128 256)
  install(FILES ${VARNEL_ICONS_DIR}/varnel-keyboard-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME varnel-keyboard.png)
endforeach()

# Manual page and changelog go compressed, without a time stamp, so the package is the same
# from build to build.
find_program(VARNEL_GZIP gzip REQUIRED)
set(VARNEL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(VARNEL_COMPRESSED)
foreach(doc varnel-keyboard.1 changelog)
  add_custom_command(
    OUTPUT ${VARNEL_PACKAGING_OUT}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${doc} ${VARNEL_PACKAGING_OUT}/${doc}
    COMMAND ${VARNEL_GZIP} -9nf ${VARNEL_PACKAGING_OUT}/${doc}
    DEPENDS packaging/${doc}
    VERBATIM)
  list(APPEND VARNEL_COMPRESSED ${VARNEL_PACKAGING_OUT}/${doc}.gz)
endforeach()
add_custom_target(packaging-docs ALL DEPENDS ${VARNEL_COMPRESSED})
install(FILES ${VARNEL_PACKAGING_OUT}/varnel-keyboard.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${VARNEL_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnel-keyboard)

# ---- the Debian package ----------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel-keyboard)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Varnel keyboard developers <qin@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.varnel.example.org/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "electronic keyboard with 61 keys for the desktop
A skinned window with 61 keys that you play from the PC keyboard or with
the mouse, sounding at once through a built-in General MIDI synthesizer or
any MIDI output port of the system. What you play can be recorded, saved as
a song file or a standard MIDI file and played back with the keys lighting
up. The keyboard's face carries two picture frames and a greeting line.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries come from shlibdeps, but for the synthesizer's, the sound server's client and
# the sound-file library: the program opens those once the window is up, so shlibdeps does not
# see them. The captions are drawn in these fonts, and Qt's own words (the dialogs' buttons)
# come from its translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libfluidsynth3 (>= 2.2.0), libpulse0 (>= 0.99.1), libsndfile1 (>= 1.0.20), fonts-arphic-uming, fonts-dejavu-core, qt6-translations-l10n")
# A General MIDI SoundFont at /usr/share/sounds/sf2/default-GM.sf2 (both packages provide it).
# No tray host: what a desktop needs differs (GNOME an extension the user turns on, a bare
# X server a stand-alone tray someone starts), and apt would pick one that helps nowhere;
# the README says what each needs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "timgm6mb-soundfont | fluid-soundfont-gm")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fluid-soundfont-gm, gnome-shell-extension-appindicator, trayer")
include(CPack)
