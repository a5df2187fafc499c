// Run-time binding of the character-set and XML libraries.
#pragma once

namespace kr {

struct Environment;

// Binds the character-set converter; always 0 (glibc's iconv is part of the C library).
int enc_bind_iconv(Environment *env);

}  // namespace kr
