# A fully static executable needs nothing of the machine it runs on, not even
# its C and C++ libraries (glibc 2.34 on has the threads in libc.a).
# BRELO_STATIC_LINK tells the libraries it links to offer their archives.
function(brelo_link_statically target)
  target_link_options(${target} PRIVATE -static)
  set_target_properties(${target} PROPERTIES BRELO_STATIC_LINK ON)
endfunction()
