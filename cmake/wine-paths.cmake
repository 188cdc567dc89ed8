# VEXTO_WINE and VEXTO_WINESERVER as scripts/wine-paths spells them.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-paths" vexto_wine_lines REGEX "^[A-Z]+=")
foreach(line IN LISTS vexto_wine_lines)
  string(REGEX MATCH "^([A-Z]+)=(.*)$" _ "${line}")
  set(VEXTO_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
