# cmake -DSOURCE=in -DTARGET=out [-DBOM=ON] -P windows_text.cmake
# A text file as Windows editors take it: CR LF line ends and, with BOM, the
# UTF-8 byte-order mark that tells older ones the encoding.
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(BOM)
  string(ASCII 239 187 191 bom)
  set(text "${bom}${text}")
endif()
file(WRITE ${TARGET} "${text}")
