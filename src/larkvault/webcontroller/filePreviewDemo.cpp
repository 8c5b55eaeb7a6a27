// The preview of the demonstration file: a fixed text page.
#include "larkvault/webcontroller/webcontroller.h"

namespace larkvault::webcontroller {

namespace {
// A raw string, so the quotes and backslashes of the banner need no escapes; it ends only at the
// closing parenthesis followed by DEMO and a quote. The text is sent byte for byte and not
// HTML-escaped: new text must bring its own entities for "&" and "<". The banner's one "<" stands
// before a space, which HTML reads as text. Spaces and line breaks inside the pre element show on
// the page.
constexpr std::string_view kDemoFragment =
    R"DEMO(<script src="https://cdn.jsdelivr.net/gh/google/code-prettify@master/loader/run_prettify.js?skin=desert"></script>
<div class="text-container"><pre class="pre-container linenums" style="width: 100%">
 _               _                      _ _
| |    __ _ _ __| | ____   ____ _ _   _| | |_
| |   / _` | '__| |/ /\ \ / / _` | | | | | __|
| |__| (_| | |  |   <  \ V / (_| | |_| | | |_
|_____\__,_|_|  |_|\_\  \_/ \__,_|\__,_|_|\__|

This is a demonstration of the Larkvault file viewer. 

The site detects what kind of file was asked for and prepares a page for viewing it properly. This is what a text file looks like on Larkvault. You can upload a text file of your own on the text upload page at /t.

Larkvault is a free service for sharing files with large or small groups of people. More information is on the home page, which you reach with the home button on the toolbar at the left side of the screen.

Press the Details button or the key "i" for more information about the Larkvault file viewer.
</pre></div>)DEMO";
}  // namespace

void ServeFilePreviewDemo(ResponseWriter& w) { w.write(kDemoFragment); }

}  // namespace larkvault::webcontroller
