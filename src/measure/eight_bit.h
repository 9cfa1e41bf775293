#pragma once

#include <opencv2/core.hpp>

namespace calicenter::measure {

// A frame of any depth as 8 bits, channel for channel: 8-bit frames as they
// are (shared, not copied); others stretched linearly so that the lowest
// finite value of all channels becomes 0 and the highest 255. NaN and
// infinities take no part in the range: NaN becomes 0, an infinity the end
// of the range on its side. A frame without two different finite values
// becomes 0 throughout. Empty in, empty out.
cv::Mat stretchToEightBit(const cv::Mat& frame);

}  // namespace calicenter::measure
