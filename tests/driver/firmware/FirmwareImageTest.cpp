// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in firmware tables: the layout every product's image must have, the form of each
// record, and what the images carry (a program that starts at the reset vector, the
// descriptors the device comes back with).
#include "driver/firmware/Firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ImageCase {
    USHORT product;
    // Data records, closed by a record whose Type is 1.
    const FIRMWARE_RECORD* table;
    size_t dataRecords;
    size_t dataBytes;
    // Highest address written by any record.
    unsigned lastAddress;
    USHORT renumeratedProduct;  // idProduct of the device descriptor in the image
    const char* productString;
};

// Product 9's image is the largest, and products 3 and 1 both come back as product 2.
const ImageCase kImages[] = {
    {1, VyrFirmwareProduct1, 173, 2554, 0x0B3B, 2, "USB CCD Camera"},
    {3, VyrFirmwareProduct3, 164, 2394, 0x0A9B, 2, "USB Guide Camera"},
    {4, VyrFirmwareProduct4, 179, 2632, 0x0B89, 6, "USB Focuser"},
    {5, VyrFirmwareProduct5, 125, 1795, 0x0844, 7, "USB Filter Wheel"},
    {9, VyrFirmwareProduct9, 748, 6219, 0x1FB8, 16, "USB GPS Receiver"},
};

// Names the parameter in failure messages by product number alone.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << "product " << c.product;
}

// The records up to, not including, the first one whose Type is not 0.
std::vector<FIRMWARE_RECORD> DataRecords(const FIRMWARE_RECORD* table) {
    std::vector<FIRMWARE_RECORD> records;
    // The walk depends on the closing record; a table without a nonzero Type would run past its
    // end.
    for (const FIRMWARE_RECORD* r = table; r->Type == 0; ++r) records.push_back(*r);
    return records;
}

// The device memory the image writes; unwritten addresses stay empty.
using Memory = std::vector<std::optional<UCHAR>>;

Memory Load(const std::vector<FIRMWARE_RECORD>& records) {
    // Covers the whole 16-bit space; the mask wraps any address past 0xFFFF back to 0.
    Memory memory(0x10000);
    for (const auto& r : records)
        for (unsigned i = 0; i < r.Length; ++i) memory[(r.Address + i) & 0xFFFF] = r.Data[i];
    return memory;
}

// An empty optional never equals a byte, so the needle matches only where every byte was written
// by the image.
bool Contains(const Memory& memory, const std::vector<UCHAR>& needle) {
    for (size_t start = 0; start + needle.size() <= memory.size(); ++start) {
        size_t i = 0;
        while (i < needle.size() && memory[start + i] == needle[i]) ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

std::vector<UCHAR> StringDescriptor(const std::string& text) {
    // bLength is 2 + 2n and the type is 3, with each ASCII character as a UTF-16LE unit: "Korvath"
    // gives 16 bytes.
    std::vector<UCHAR> d{static_cast<UCHAR>(2 + 2 * text.size()), 3};
    for (char c : text) d.insert(d.end(), {static_cast<UCHAR>(c), 0});
    return d;
}

class FirmwareImage : public ::testing::TestWithParam<ImageCase> {};

TEST(FirmwareRecord, HasTheFixedLayout) {
    // 22 = 1 + 1 + 2 + 1 + 16 + 1, with no padding between the fields.
    EXPECT_EQ(sizeof(FIRMWARE_RECORD), 22u);
    EXPECT_EQ(offsetof(FIRMWARE_RECORD, Length), 0u);
    EXPECT_EQ(offsetof(FIRMWARE_RECORD, Reserved0), 1u);
    EXPECT_EQ(offsetof(FIRMWARE_RECORD, Address), 2u);
    EXPECT_EQ(offsetof(FIRMWARE_RECORD, Type), 4u);
    EXPECT_EQ(offsetof(FIRMWARE_RECORD, Data), 5u);
    EXPECT_EQ(offsetof(FIRMWARE_RECORD, Reserved1), 21u);
}

TEST_P(FirmwareImage, HasTheProductsRecordCountSizeAndAddressRange) {
    const ImageCase& c = GetParam();
    const auto records = DataRecords(c.table);
    EXPECT_EQ(records.size(), c.dataRecords);

    size_t bytes = 0;
    unsigned lowest = 0xFFFF, highest = 0;
    for (const auto& r : records) {
        bytes += r.Length;
        // Zero-length records add nothing and would skew the range, so they are skipped.
        if (r.Length == 0) continue;
        lowest = std::min<unsigned>(lowest, r.Address);
        highest = std::max<unsigned>(highest, r.Address + r.Length - 1u);
    }
    EXPECT_EQ(bytes, c.dataBytes);
    EXPECT_EQ(lowest, 0x0000u);
    EXPECT_EQ(highest, c.lastAddress);
}

TEST_P(FirmwareImage, EndsWithTheEndRecord) {
    const ImageCase& c = GetParam();
    // The entry right after the last data record is the one that ended the walk.
    const FIRMWARE_RECORD& end = c.table[DataRecords(c.table).size()];
    EXPECT_EQ(end.Type, 1);
    EXPECT_EQ(end.Length, 0);
    EXPECT_EQ(end.Address, 0);
    EXPECT_TRUE(
        std::all_of(std::begin(end.Data), std::end(end.Data), [](UCHAR b) { return b == 0; }));
    EXPECT_EQ(end.Reserved0, 0);
    EXPECT_EQ(end.Reserved1, 0);
}

TEST_P(FirmwareImage, RecordsAreWellFormedAndWriteEachByteOnce) {
    const auto records = DataRecords(GetParam().table);
    std::vector<int> writes(0x10000);
    for (size_t n = 0; n < records.size(); ++n) {
        const auto& r = records[n];
        SCOPED_TRACE("record " + std::to_string(n));
        EXPECT_GE(r.Length, 1);
        ASSERT_LE(r.Length, 16);
        EXPECT_EQ(r.Reserved0, 0);
        EXPECT_EQ(r.Reserved1, 0);
        // Unused data slots must be zero.
        for (unsigned i = r.Length; i < 16; ++i) EXPECT_EQ(r.Data[i], 0) << "byte " << i;
        // Asserted before counting, so the writes index below cannot go past 0xFFFF.
        ASSERT_LE(r.Address + r.Length, 0x10000u);
        for (unsigned i = 0; i < r.Length; ++i) ++writes[r.Address + i];
    }
    // 1 means every written address is written exactly once.
    EXPECT_EQ(*std::max_element(writes.begin(), writes.end()), 1);
}

TEST_P(FirmwareImage, IsNotStoredInAddressOrder) {
    const auto records = DataRecords(GetParam().table);
    // The tables keep the HEX file's record order, which is not sorted by address.
    EXPECT_FALSE(std::is_sorted(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return a.Address < b.Address;
    }));
}

TEST_P(FirmwareImage, StartsItsProgramAtTheResetVector) {
    const Memory memory = Load(DataRecords(GetParam().table));
    // LJMP at 0x0000 to code that the image loads.
    ASSERT_TRUE(memory[0] && memory[1] && memory[2]);
    EXPECT_EQ(*memory[0], 0x02);
    // 0x02 is the 8051 LJMP opcode, followed by its target high byte then low byte.
    const unsigned target = (*memory[1] << 8) | *memory[2];
    EXPECT_TRUE(memory[target].has_value()) << std::hex << target;
}

TEST_P(FirmwareImage, HoldsTheDevicesDescriptorsAndStrings) {
    const ImageCase& c = GetParam();
    const Memory memory = Load(DataRecords(c.table));
    EXPECT_TRUE(Contains(memory, StringDescriptor(c.productString))) << c.productString;
    EXPECT_TRUE(Contains(memory, StringDescriptor("Korvath")));
    const std::string text = c.productString;
    EXPECT_TRUE(Contains(memory, std::vector<UCHAR>(text.begin(), text.end())));
    // Device descriptor head (length 18, type 1, USB 1.10, vendor class, EP0 64 bytes),
    // then the product the device comes back as.
    std::vector<UCHAR> device{18, 1, 0x10, 0x01, 0xFF, 0xFF, 0xFF, 64};
    bool found = false;
    for (size_t a = 0; a + 18 <= memory.size() && !found; ++a) {
        if (!std::equal(device.begin(), device.end(), memory.begin() + a)) continue;
        // idProduct sits at offsets 10 and 11 of the device descriptor, low byte first.
        found = memory[a + 10] == static_cast<UCHAR>(c.renumeratedProduct & 0xFF) &&
                memory[a + 11] == static_cast<UCHAR>(c.renumeratedProduct >> 8);
    }
    EXPECT_TRUE(found);
}

TEST_P(FirmwareImage, IsTheOneChosenForItsProduct) {
    EXPECT_EQ(FirmwareForProduct(GetParam().product), GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(Products, FirmwareImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) {
                             return "Product" + std::to_string(info.param.product);
                         });

TEST(FirmwareForProduct, GivesNoImageToOtherProducts) {
    // Products with no image, including the renumerated IDs 2, 6, 7 and 16 and values at the ends
    // of the range.
    for (USHORT product : {0, 2, 6, 7, 8, 10, 11, 16, 0x0105, 0xFFFF})
        EXPECT_EQ(FirmwareForProduct(product), nullptr) << product;
}

}  // namespace
