// dalk.hpp -- C++ interface of libdalk over its easy calls (C++17 or later).
//
// Header-only: link the C library as usual. Failures are thrown as
// dalk::error (a std::runtime_error with the status and the library's
// message); images own their pixels and are move-only.
//
//     dalk::image img = dalk::read_file("in.png", DALK_FORMAT_RGBA8);
//     for (std::uint8_t &sample : img.pixels()) sample = 255 - sample;
//     dalk::write_file("out.png", img);
#ifndef DALK_HPP
#define DALK_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if __has_include(<span>)
#include <span>
#endif

#include "dalk.h"

namespace dalk {

#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
// std::span where the library has it.
template <typename T>
using span = std::span<T>;
#else
// Before C++20: a minimal view of contiguous elements with std::span's
// names, built from a pointer and a count or from any contiguous container.
template <typename T>
class span {
  public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using iterator = T *;

    constexpr span() noexcept = default;
    constexpr span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <typename C, typename = std::enable_if_t<
                              std::is_convertible_v<decltype(std::declval<C &>().data()), T *> > >
    constexpr span(C &c) noexcept : data_(c.data()), size_(c.size()) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *> > >
    constexpr span(span<U> other) noexcept : data_(other.data()), size_(other.size()) {}

    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr std::size_t size_bytes() const noexcept { return size_ * sizeof(T); }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr T *begin() const noexcept { return data_; }
    constexpr T *end() const noexcept { return data_ + size_; }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

// A failed call: code() is the DALK_E_* status, what() the library's text
// (or the status text when there is none).
class error : public std::runtime_error {
  public:
    error(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

namespace detail {
inline void check(int status, const char *message) {
    if (status != DALK_OK) throw error(status, message[0] ? message : dalk_status_text(status));
}
}  // namespace detail

// Bytes per pixel of a DALK_FORMAT_* value, 0 for an unknown one.
constexpr std::uint32_t bytes_per_pixel(std::uint32_t format) noexcept {
    switch (format) {
        case DALK_FORMAT_GRAY8:
            return 1;
        case DALK_FORMAT_GA8:
            return 2;
        case DALK_FORMAT_RGB8:
            return 3;
        case DALK_FORMAT_RGBA8:
        case DALK_FORMAT_BGRA8:
            return 4;
        case DALK_FORMAT_GRAY16:
            return 2;
        case DALK_FORMAT_GA16:
            return 4;
        case DALK_FORMAT_RGB16:
            return 6;
        case DALK_FORMAT_RGBA16:
            return 8;
        default:
            return 0;
    }
}

// An image that owns its pixels (released with dalk_image_free).
class image {
  public:
    image() noexcept = default;
    // A new image of zeros, rows packed.
    image(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
        const std::uint32_t bpp = bytes_per_pixel(format);
        if (bpp == 0 || width == 0 || height == 0)
            throw error(DALK_E_ARGUMENT, "invalid image size or format");
        const std::size_t stride = std::size_t{width} * bpp;
        if (stride / bpp != width || height > SIZE_MAX / stride)
            throw error(DALK_E_LIMIT, "image too large");
        // malloc, so that dalk_image_free releases it like a read image.
        void *p = std::calloc(height, stride);
        if (p == nullptr) throw error(DALK_E_NOMEM, dalk_status_text(DALK_E_NOMEM));
        img_ = dalk_image{width, height, format, stride, static_cast<std::uint8_t *>(p)};
    }
    // Takes over a record filled by the C calls.
    explicit image(const dalk_image &raw) noexcept : img_(raw) {}
    image(image &&other) noexcept : img_(other.release()) {}
    image &operator=(image &&other) noexcept {
        if (this != &other) {
            dalk_image_free(&img_);
            img_ = other.release();
        }
        return *this;
    }
    image(const image &) = delete;
    image &operator=(const image &) = delete;
    ~image() { dalk_image_free(&img_); }

    std::uint32_t width() const noexcept { return img_.width; }
    std::uint32_t height() const noexcept { return img_.height; }
    std::uint32_t format() const noexcept { return img_.format; }
    std::size_t stride() const noexcept { return img_.stride; }
    // height * stride bytes.
    span<std::uint8_t> pixels() noexcept { return {img_.pixels, img_.height * img_.stride}; }
    span<const std::uint8_t> pixels() const noexcept {
        return {img_.pixels, img_.height * img_.stride};
    }
    // One row of width * bytes_per_pixel(format) bytes.
    span<std::uint8_t> row(std::uint32_t y) noexcept {
        return {img_.pixels + y * img_.stride,
                std::size_t{img_.width} * bytes_per_pixel(img_.format)};
    }
    // The C record (the image keeps the pixels).
    const dalk_image &raw() const noexcept { return img_; }
    // Gives up the pixels: the caller frees them with dalk_image_free.
    dalk_image release() noexcept {
        dalk_image r = img_;
        img_ = dalk_image{};
        return r;
    }

  private:
    dalk_image img_{};
};

inline image read_file(const std::string &path, std::uint32_t format,
                       const dalk_image_options *options = nullptr) {
    dalk_image raw;
    char message[256];
    detail::check(
        dalk_image_read_file(&raw, path.c_str(), format, options, message, sizeof message),
        message);
    return image(raw);
}

inline image read_memory(span<const std::uint8_t> data, std::uint32_t format,
                         const dalk_image_options *options = nullptr) {
    dalk_image raw;
    char message[256];
    detail::check(dalk_image_read_memory(&raw, data.data(), data.size(), format, options, message,
                                         sizeof message),
                  message);
    return image(raw);
}

inline void write_file(const std::string &path, const image &img,
                       const dalk_image_options *options = nullptr) {
    char message[256];
    detail::check(dalk_image_write_file(path.c_str(), &img.raw(), options, message, sizeof message),
                  message);
}

inline std::vector<std::uint8_t> write_memory(const image &img,
                                              const dalk_image_options *options = nullptr) {
    void *png = nullptr;
    std::size_t size = 0;
    char message[256];
    detail::check(
        dalk_image_write_memory(&png, &size, &img.raw(), options, message, sizeof message),
        message);
    // Copied into the vector; the C block is released even if that throws.
    struct releaser {
        void *p;
        ~releaser() { dalk_image_free_memory(p); }
    } guard{png};
    const auto *bytes = static_cast<const std::uint8_t *>(png);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace dalk

#endif  // DALK_HPP
