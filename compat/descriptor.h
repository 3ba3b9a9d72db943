// An open file descriptor, owned.
#ifndef REN_COMPAT_DESCRIPTOR_H
#define REN_COMPAT_DESCRIPTOR_H

// Closes the descriptor it holds when it goes, or when it is given another;
// -1 holds none. Moves, never copies.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor();

    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool is_open() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

#endif
