# A fully static executable needs nothing of the machine it runs on, not even
# its C and C++ libraries (glibc 2.34 on has the threads in libc.a).
function(brelo_link_statically target)
  target_link_options(${target} PRIVATE -static)
endfunction()
