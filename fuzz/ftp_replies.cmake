brellin_fuzz(ftp_replies ${CMAKE_CURRENT_SOURCE_DIR}/ftp_replies.cpp LINKS brellin_protocols)
