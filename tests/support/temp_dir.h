// A private directory for tests that need real files; removed with its contents afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kr::test {

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X's inside pattern itself and returns a pointer into it, so the
        // name is copied to path_ before pattern goes away; on failure path_ stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "korrapin-test-XXXXXX").string();
        char *made = ::mkdtemp(pattern.data());
        if (made != nullptr) path_ = made;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    bool empty() const { return std::filesystem::is_empty(path_); }

  private:
    std::string path_;
};

}  // namespace kr::test
