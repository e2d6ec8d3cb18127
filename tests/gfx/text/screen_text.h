#pragma once
// A 2,000-glyph screen of mixed Latin, Vietnamese and CJK text, as lines that fit the 1520 x 720 screen at the
// medium font.
#include <string>
#include <vector>

namespace qxn::test {

inline std::u16string screenText(size_t glyphs = 2000) {
  const std::u16string lines[] = {
      u"Nhiệm vụ: tiêu diệt mười con quái vật ở rừng Thanh Lâm rồi trở về gặp trưởng làng. ",
      u"Quest reward: 500 gold, 3 healing potions and a rare sword of the northern wind. ",
      u"Bạn nhận được phần thưởng đặc biệt từ sự kiện mùa xuân! Hãy kiểm tra hộp thư. ",
      u"世界频道：今天晚上八点在主城广场举行帮派战争，请各位成员准时参加，奖励丰厚。",
      u"系统公告：新版本已经上线，修复了多个问题并增加了新的地图、装备与宠物系统。",
      u"Đội trưởng: mọi người chuẩn bị, chúng ta sẽ vào phó bản sau năm phút nữa. ",
  };
  std::u16string text;
  for (size_t i = 0; text.size() < glyphs; ++i) text += lines[i % std::size(lines)];
  text.resize(glyphs);
  return text;
}

// The screen cut into lines of 60 characters (60 CJK characters at 22 pixels are 1320 pixels wide).
inline std::vector<std::u16string> screenLines() {
  std::u16string all = screenText();
  std::vector<std::u16string> out;
  for (size_t i = 0; i < all.size(); i += 60) out.push_back(all.substr(i, 60));
  return out;
}

constexpr int kScreenLineStep = 21;  // 34 lines of 21 pixels fill 714 of the 720 rows

}  // namespace qxn::test
