#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace lumetra {

// Bytes that must not outlive their use, such as the pair key: one heap
// copy, never copied again, overwritten when the object goes or is moved
// from.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    [[nodiscard]] std::string_view view() const { return {bytes_.get(), size_}; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

private:
    void wipe();

    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};

} // namespace lumetra
