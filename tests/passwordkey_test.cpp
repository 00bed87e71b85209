// The wiping of secrets: a text's and a string's whole buffer, a key, and the guard that does it
// on every way out.

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "passwordkey.h"

namespace {

// The characters of text's whole buffer, the room before and after the text included.
std::u16string WholeBuffer(QString& text) {
    QString::DataPointer& data = text.data_ptr();
    const char16_t* start = data.data() - data.freeSpaceAtBegin();
    return std::u16string(start, static_cast<std::size_t>(data.freeSpaceAtBegin() + data.size +
                                                          data.freeSpaceAtEnd()));
}

TEST(Wipe, OverwritesATextsWholeBufferWhereItStandsForEverySharer) {
    QString text = QString::fromLatin1("una contraseña larga y secreta");
    text.reserve(100);
    text.remove(0, 4);  // leaves "una " in the room before the text
    text.chop(7);       // and "secreta" in the room after it
    QString sharer = text;
    const std::u16string before = WholeBuffer(sharer);
    ASSERT_NE(before.find(u"una "), std::u16string::npos);
    ASSERT_NE(before.find(u"ecreta"), std::u16string::npos);

    Wipe(text);

    EXPECT_TRUE(text.isEmpty());
    const std::u16string after = WholeBuffer(sharer);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](char16_t unit) { return unit == 0; }));
}

TEST(Wipe, LeavesALiteralsCharactersAndANullText) {
    const QString literal = QStringLiteral("no es un secreto");
    QString copy = literal;
    Wipe(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(literal, QStringLiteral("no es un secreto"));
    QString none;
    Wipe(none);
    EXPECT_TRUE(none.isNull());
}

TEST(Wipe, OverwritesAStringsWholeCapacityAndAKey) {
    for (const std::size_t length : {std::size_t{5}, std::size_t{200}}) {  // short and on the heap
        std::string bytes(length, 'x');
        bytes.resize(length / 2);
        const char* buffer = bytes.data();
        const std::size_t capacity = bytes.capacity();
        Wipe(bytes);
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(bytes.data(), buffer);  // the same buffer, never a new one
        EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char byte) { return byte == 0; }));
    }
    TSHA1Digest key;
    key.fill(0xA5);
    Wipe(key);
    EXPECT_EQ(key, TSHA1Digest{});
}

TEST(WipeGuard, WipesOnEveryWayOut) {
    TSHA1Digest key;
    key.fill(1);
    std::string bytes(100, 'y');
    EXPECT_THROW(
        {
            const TWipeGuard wipeKey(key);
            const TWipeGuard wipeBytes(bytes);
            throw std::runtime_error("fallo");
        },
        std::runtime_error);
    EXPECT_EQ(key, TSHA1Digest{});
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
