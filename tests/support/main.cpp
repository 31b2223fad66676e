// The start of every test program.

#include <gtest/gtest.h>

#include "platform/com_ptr.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const quillbox::OleScope ole;
    return RUN_ALL_TESTS();
}
