brellin_fuzz(hls_playlist ${CMAKE_CURRENT_SOURCE_DIR}/hls_playlist.cpp LINKS brellin_protocols)
