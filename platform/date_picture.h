#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// A date picture as Windows gives the user's short date format ("yyyy/M/d",
// "dd.MM.yyyy", "d 'de' MMMM") in strftime's syntax, as ShortDatePattern()
// hands patterns on ("%Y/%-m/%-d", "%d.%m.%Y", "%-d de %B"):
//   d, dd         day without and with a leading zero   %-d, %d
//   ddd, dddd     day of the week, short and long        %a, %A
//   M, MM         month without and with a leading zero  %-m, %m
//   MMM, MMMM     month name, short and long             %b, %B
//   y, yy         year in the century, without and with  %-y, %y
//   yyy and more  year with the century                  %Y
//   g, gg         era                                    %EC
// Text in single quotes is literal ('' is one quote), as is every other
// character; a literal "%" is "%%". Literal text goes through `bytes`,
// which gives its bytes in the program's code page and may throw.
std::string PatternFromDatePicture(std::u16string_view picture,
                                   const std::function<std::string(std::u16string_view)>& bytes);

}  // namespace platform
