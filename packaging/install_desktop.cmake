# Runs at install time, after the program: its desktop entry and its icons in the hicolor theme.
# The variables come from the install rule before this script (CMakeLists.txt).
include(${QUELTO_MANIFEST})

configure_file(${QUELTO_ENTRY_TEMPLATE} ${QUELTO_ENTRY} @ONLY)
file(INSTALL ${QUELTO_ENTRY} DESTINATION ${CMAKE_INSTALL_PREFIX}/${QUELTO_DATADIR}/applications)

while(QUELTO_THEME_ICONS)
  list(POP_FRONT QUELTO_THEME_ICONS icon folder)
  file(INSTALL ${QUELTO_SOURCE_DIR}/${icon} DESTINATION ${CMAKE_INSTALL_PREFIX}/${QUELTO_DATADIR}/icons/hicolor/${folder}/apps
       RENAME ${QUELTO_PROGRAM}.png)
endwhile()
