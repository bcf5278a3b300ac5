# Writes OUTPUT in sha256sum's format ("HASH  NAME" lines) for FILES, by name
# only, as they lie side by side in the package.
#   cmake -D OUTPUT=path -D "FILES=a;b" -P sha256sums.cmake
if(NOT OUTPUT OR NOT FILES)
    message(FATAL_ERROR "usage: cmake -D OUTPUT=path -D \"FILES=a;b\" -P sha256sums.cmake")
endif()
set(text "")
foreach(path IN LISTS FILES)
    file(SHA256 ${path} hash)
    get_filename_component(name ${path} NAME)
    string(APPEND text "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
