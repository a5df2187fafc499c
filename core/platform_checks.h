// Checks of the platform: the operating system's bitness and the machine type of a library file.
#pragma once

namespace kr {

struct Environment;
struct FileObject;

// 1 when the operating system is 64-bit, else 0; reports the answer as a library diagnostic.
int platform_os_bits(Environment *env);

// Machine type recorded in the header of a Windows library (PE) file: 0 x86, 1 x64; 201 cannot
// open, 202/203 cannot read, 204 not "MZ", 205 the PE header lies outside the file, 206 no "PE"
// signature, 207 another machine. Reports the outcome through the message callback.
int library_machine_type(Environment *env, const char *path);

// The header check of library_machine_type over an open file object of any kind; the machine
// field (0 when it was not reached) goes to *machine. Reports nothing.
int pe_machine_type(FileObject *f, unsigned *machine);

}  // namespace kr
