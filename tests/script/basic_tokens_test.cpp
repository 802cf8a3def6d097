// The highlighting rules: token types and styles at positions.
#include "script/basic_tokens.h"

#include <gtest/gtest.h>

namespace {

using namespace basic_tokens;

// Expected tokens in order, each as its text and type; blanks between tokens give none.
struct TokenCase {
    const char *why;
    const char *line;
    std::vector<std::pair<QString, TokenType>> tokens;
};

TEST(BasicTokensTest, RulesInOrder)
{
    // 1e3 splits into an integer and an identifier because an exponent needs two digits or a point
    // before it, as 12e3 and 2.5E-2 show; in z=$2 the symbol run takes the $, so 2 is a plain
    // integer, not hex.
    const TokenCase cases[] = {
        {"statement with float and comment", "x = 1.5 ' note",
         {{"x", TokenType::identifier}, {"=", TokenType::symbol}, {"1.5", TokenType::real}, {"' note", TokenType::comment}}},
        {"string first: an apostrophe inside is not a comment", "s = \"it's\" & t",
         {{"s", TokenType::identifier}, {"=", TokenType::symbol}, {"\"it's\"", TokenType::string},
          {"&", TokenType::symbol}, {"t", TokenType::identifier}}},
        {"unclosed string runs to the line end", "a = \"open", {{"a", TokenType::identifier}, {"=", TokenType::symbol}, {"\"open", TokenType::string}}},
        {"exponent floats need two digits or a point", "12e3 1e3 2.5E-2",
         {{"12e3", TokenType::real}, {"1", TokenType::integer}, {"e3", TokenType::identifier}, {"2.5E-2", TokenType::real}}},
        {"hex after a space; a symbol run swallows a following $", "y := $1F+(2) z=$2",
         {{"y", TokenType::identifier}, {":=", TokenType::symbol}, {"$1F", TokenType::hex}, {"+(", TokenType::symbol},
          {"2", TokenType::integer}, {")", TokenType::symbol}, {"z", TokenType::identifier}, {"=$", TokenType::symbol},
          {"2", TokenType::integer}}},
    };
    for (const TokenCase &c : cases) {
        SCOPED_TRACE(c.why);
        const QString line = QString::fromUtf8(c.line);
        const std::vector<Token> tokens = tokenize(line);
        // ASSERT stops this case before the index loop could read past either vector when the
        // counts differ.
        ASSERT_EQ(tokens.size(), c.tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // start and length are offsets into the QString, so comparing the cut text checks both
            // at once.
            EXPECT_EQ(line.mid(tokens[i].start, tokens[i].length), c.tokens[i].first);
            EXPECT_EQ(tokens[i].type, c.tokens[i].second);
        }
    }
}

TEST(BasicTokensTest, WordStyles)
{
    // Only the names given here get style_px2400, matched case-sensitively: Measure with a capital
    // stays a plain identifier.
    const Highlighter h({QStringLiteral("measure"), QStringLiteral("set_pwm")});
    const QString line = QStringLiteral("If Measure(1) Then measure(1) End set_pwm foo");
    std::vector<int> styles;
    // Only identifiers are styled, giving seven entries in token order.
    for (const Token &t : tokenize(line))
        if (t.type == TokenType::identifier)
            styles.push_back(h.style_of(line, t));
    // If, Then, End: reserved whatever the case; bench names only in lower case.
    EXPECT_EQ(styles, (std::vector<int>{style_reserved, style_identifier, style_reserved, style_px2400, style_reserved,
                                        style_px2400, style_identifier}));
}

} // namespace
