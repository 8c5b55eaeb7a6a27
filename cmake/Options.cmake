# Compiler settings shared by every target.
add_compile_options(-Wall -Wextra)
# Source paths are recorded relative to the repository root, so that log lines
# show a meaningful tail ("src/larkvault/...") whatever the checkout's location.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

if(LV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
