#pragma once

namespace kr {

// 1 when the operating system is 64-bit, else 0.
int os_is_64bit();

}  // namespace kr
