#pragma once

namespace platform {

// Makes libgcrypt ready before its first use in this process: checks that the
// library at run time is at least the version the program was built with, and
// finishes its initialisation. Every crypto object calls it when it is made;
// only the first call does the work, and it is safe from any thread. Throws
// CryptoError when the library is too old.
void StartCryptoLibrary();

}  // namespace platform
