// The screen image seen from scripts and on the wire.
#include "host_fixture.h"

namespace test {
namespace {

TEST_F(HostTest, SetPixelLandsInTheRightBandAtTheRightOffset) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "local im = davok.window_image\n"
           "print(im:sizeX(), im:sizeY(), im:getClip())\n"
           "print(im:getTransparent())\n"
           "im:setPixel(10, 100, im:colorAllocate(0x12, 0x34, 0x56))\n"
           "im:setPixel(599, 799, im:colorAllocate(1, 2, 3))\n"
           "im:setPixel(600, 0, im:colorAllocate(255, 255, 255))\n"   // off the image: ignored
           "im:filledRectangle(-50, -50, -1, -1, im:colorAllocate(255, 255, 255))\n");
    start();
    // The size is 600 by 800, the clip spans the whole image from (0,0) to (599,799), and no
    // transparent colour is set.
    EXPECT_EQ(log(), (std::vector<std::string>{">> 600", ">> 800", ">> 0", ">> 0", ">> 599", ">> 799", ">> nil"}));
    auto rs = server_->requests();
    ASSERT_GE(rs.size(), 41u);
    // (10, 100): band 3 holds rows 81-107; row 19 of the band, byte 40 of the row.
    // (599, 799): the last band holds rows 783-799; row 16, byte 2396.
    for (size_t band = 0; band < 30; band++) {
        // Each band request has a 24-byte header before its pixel rows. Band requests start at
        // index 11, right after the eleven set-up requests.
        Bytes pixels(rs[11 + band].bytes.begin() + 24, rs[11 + band].bytes.end());
        Bytes expected(pixels.size(), 0);
        if (band == 3) {
            // Rows are 2400 bytes, 600 pixels of four bytes each. Each pixel is stored blue,
            // green, red, then a fourth byte that stays 0 for opaque colours.
            size_t at = 19 * 2400 + 40;
            expected[at] = 0x56, expected[at + 1] = 0x34, expected[at + 2] = 0x12;
        }
        if (band == 29) {
            size_t at = 16 * 2400 + 2396;
            expected[at] = 3, expected[at + 1] = 2, expected[at + 2] = 1;
        }
        // Everything else stays zero, because the pixel at x 600 and the rectangle at negative
        // coordinates fall off the image.
        EXPECT_TRUE(pixels == expected) << "band " << band;
    }
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
}

TEST_F(HostTest, SemiTransparentDrawingBlends) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "local im = davok.window_image\n"
           "im:setPixel(0, 0, im:colorAllocate(200, 200, 200))\n"
           "im:setPixel(0, 0, im:colorAllocateAlpha(0, 0, 0, 127))\n"   // fully transparent: no change
           "im:alphaBlending(false)\n"
           "im:setPixel(1, 0, im:colorAllocateAlpha(0, 0, 0, 127))\n");  // stored as is
    start();
    const Bytes b = server_->requests()[11].bytes;
    // Pixel 0 keeps 200,200,200 because alpha 127 is fully transparent while blending is on. Pixel
    // 1, written with blending off, holds 0,0,0 with 127 in its fourth byte.
    EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 32), (Bytes{200, 200, 200, 0, 0, 0, 0, 127}))
        << host_->stderrText();
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
}

TEST_F(HostTest, DroppingTheImageOrConvertingItIsHarmless) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "local im = davok.window_image\n"
           "print((pcall(im.trueColorToPalette, im, false, 256)))\n"   // refused
           "im:setPixel(2, 0, im:colorAllocate(9, 8, 7))\n"          // still our true-colour rows
           "davok.window_image = nil\n"
           "im = nil\n"
           "collectgarbage('collect')\n"
           "collectgarbage('collect')\n");
    start();
    const Bytes b = server_->requests()[11].bytes;
    // Pixel 2 sits at bytes 8-11 of the first row: 7,8,9 is the blue, green, red of colour
    // (9,8,7).
    EXPECT_EQ(Bytes(b.begin() + 24 + 8, b.begin() + 24 + 12), (Bytes{7, 8, 9, 0})) << host_->stderrText();
    deliver(exposureEvent(0, 0, 600, 800));  // the buffer is still copied after the collection
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0) << host_->stderrText();
    // The exposure after the collections still copies and prints the whole screen, so dropping
    // every Lua reference left the buffer in place.
    EXPECT_EQ(afterSetup(), kFirstUpdate + " A30 P(0,0,600,800) W " + kShutdownSummary);
    // 'false' is pcall's status, meaning the palette conversion raised an error.
    EXPECT_EQ(log(), (std::vector<std::string>{">> false", ">> 0,126,0,0", ">> 0,123,40,0", ">> 0,125,0,0"}));
}

}  // namespace
}  // namespace test
