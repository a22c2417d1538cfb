# Warnings apply to our own targets only (not to GoogleTest or generated code).
function(quorral_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=format -Werror=return-type)
endfunction()
