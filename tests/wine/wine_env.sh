# Shared settings of the Wine tests; sourced by the scripts beside it.
# No Mono, Gecko or menu entries: the tests need none of them and they slow
# every start, most of all where 32-bit programs run under emulation.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
# The 64-bit loader starts the prefix's services natively; it hands 32-bit
# programs to the 32-bit loader itself.
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
WINESERVER=/usr/bin/wineserver
