// An open file descriptor, owned.
#include "descriptor.h"

#include <utility>

#include <unistd.h>

Descriptor::~Descriptor()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

// The source is left at -1, so its destructor closes nothing.
Descriptor::Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this test, a move onto itself would close the descriptor and go on holding its
    // number.
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}
