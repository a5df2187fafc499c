/* The shared library is the static core linked whole; this file only gives the target a source. */
typedef int korrapin_shared_entry_unused;
