/*
 * Builds the service's HTML as strings: a shared page shell, its stylesheet and two fixed legal
 * pages. The policy and terms functions hand page() a title and a ready body and return its
 * result, so the head, header and footer are written in one place. page() escapes the title
 * itself, while the body and header extra go in as they come; outside text in them must have
 * passed through escape() first. Nothing here keeps state.
 */
#include "html.h"

namespace zentavo::service::html {

// Works in a single pass, so the ampersand of a replacement is not escaped again: a<b becomes
// a&lt;b. A second call on the result would escape that ampersand and show the entity's letters to
// the reader, so text is escaped once, where it enters markup.
QString escape(const QString &text)
{
    QString out;
    // Reserves an eighth more than the input. For 80 characters that is 90: two ampersands, four
    // extra characters each, give 88 and fit; a third gives 92 and the string has to grow, which
    // costs time but loses nothing.
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        // Both kinds of quote are replaced because the result may stand in an attribute value,
        // where a bare quote of the enclosing kind would end the value early.
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QByteArray page(const QString &title, const QString &body, const QString &headerExtra)
{
    // All three values go into one arg() call, which fills the markers in a single pass. With
    // chained calls a title containing %3 would be taken for a marker and receive the body. The
    // title fills both the title element and the h1, so headings in a body start at h2.
    const QString text = QStringLiteral(
                             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                             "<title>%1 · Zentavo</title>\n<link rel=\"stylesheet\" href=\"/assets/zentavo.css\">\n"
                             "</head>\n<body>\n<header><a class=\"brand\" href=\"/dashboard/\">Zentavo</a>%2</header>\n"
                             "<main>\n<h1>%1</h1>\n%3\n</main>\n<footer><a href=\"/privacy-policy/\">Privacy policy</a>"
                             " · <a href=\"/terms-of-service/\">Terms of service</a></footer>\n</body>\n</html>\n")
                             .arg(escape(title), headerExtra, body);
    // Must agree with the charset declared in the head; the dot in the title and footer lies
    // outside ASCII and would be garbled otherwise.
    return text.toUtf8();
}

// The class names must match the markup that uses them, such as brand in page(). The media query
// stays last: its .actions rule has the same specificity as the base rule, and only its later
// position lets grid replace flex on a phone.
QByteArray stylesheet()
{
    // Everything a finger presses is at least 44 px high with room around it; on a phone the
    // playlist actions become a grid of full-width buttons.
    return QByteArrayLiteral(
        ":root{color-scheme:dark;--bg:#0f1720;--panel:#18222e;--text:#e8eef4;--muted:#94a3b3;--accent:#3ba4f6;"
        "--warn:#f59e0b;--bad:#f87171}\n"
        "*{box-sizing:border-box}body{margin:0;font:16px/1.5 "
        "system-ui,sans-serif;background:var(--bg);color:var(--text)}\n"
        "header{display:flex;flex-wrap:wrap;gap:.75rem;align-items:center;justify-content:space-between;"
        "padding:.8rem 1.5rem;background:var(--panel)}\n"
        ".brand{font-weight:700;font-size:1.2rem;color:var(--text);text-decoration:none;min-height:44px;"
        "display:inline-flex;align-items:center}\n"
        ".who{display:flex;flex-wrap:wrap;gap:.75rem;align-items:center}\n"
        "main{max-width:760px;margin:0 auto;padding:1rem 1.5rem 3rem}footer{text-align:center;color:var(--muted);"
        "padding:1rem}footer a{display:inline-block;padding:.6rem .4rem;min-height:44px}\n"
        "a{color:var(--accent)}section{background:var(--panel);border-radius:10px;padding:1rem 1.2rem;margin:1rem 0}\n"
        "label{display:block;margin:.75rem 0 .3rem;color:var(--muted)}\n"
        "input[type=text],input[type=email],input[type=password],input[type=url]{width:100%;min-height:44px;"
        "padding:.6rem .7rem;font-size:1rem;border-radius:8px;border:1px solid #334155;background:#0b1118;"
        "color:var(--text)}\n"
        "label.check{display:flex;align-items:center;gap:.6rem;min-height:44px;color:var(--text);margin:.75rem 0}\n"
        "label.check input{width:24px;height:24px;margin:0}\n"
        "button,a.button{display:inline-flex;align-items:center;justify-content:center;min-height:44px;"
        "padding:.6rem 1.1rem;border-radius:8px;border:0;background:var(--accent);color:#04121f;font:inherit;"
        "font-weight:600;cursor:pointer;text-decoration:none;margin:.75rem 0 0}\n"
        "button.secondary,a.button.secondary{background:#334155;color:var(--text)}button.danger{background:var(--bad)}"
        "\n"
        "form.inline{display:inline}.who form{display:inline}.who button{margin:0}\n"
        ".actions{display:flex;flex-wrap:wrap;gap:.75rem;margin-top:.75rem}.actions form{margin:0}"
        ".actions button,.actions a.button{margin:0}\n"
        "form.rename{display:flex;gap:.75rem;align-items:center;margin-top:.6rem}form.rename input{flex:1}"
        "form.rename button{margin:0}\n"
        "form.undo{display:flex;flex-wrap:wrap;gap:.75rem;align-items:center;padding:.5rem .8rem;"
        "border-left:4px solid var(--accent);background:#10283d}form.undo button{margin:0}\n"
        ".notice{border-left:4px solid var(--accent);padding:.5rem .8rem;background:#10283d}\n"
        ".error,.warning{border-left:4px solid var(--warn);padding:.5rem .8rem;background:#3a2a0c}\n"
        ".meta{color:var(--muted);font-size:.9rem}\n"
        "ul.playlists,ul.devices{list-style:none;padding:0;margin:0}ul.playlists li{border-top:1px solid #334155;"
        "padding:.9rem 0}\n"
        "ul.devices li{border-top:1px solid #334155;padding:.3rem 0}ul.devices "
        "a.device{display:flex;flex-direction:column;"
        "min-height:44px;padding:.6rem 0;text-decoration:none;color:var(--text)}\n"
        ".url{color:var(--muted);word-break:break-all;font-size:.9rem}.badge{font-size:.8rem;padding:.1rem .4rem;"
        "border-radius:4px;background:#334155;margin-left:.4rem}\n"
        "code{background:#0b1118;padding:.1rem .3rem;border-radius:4px;word-break:break-all}\n"
        "@media (max-width:600px){header{padding:.5rem .9rem}main{padding:.5rem .75rem 2rem}"
        "section{padding:.9rem}.actions{display:grid;grid-template-columns:1fr 1fr}"
        ".actions button,.actions a.button{width:100%}form.rename{flex-wrap:wrap}form.rename button{width:100%}}\n");
}

// The header holds only the brand link, since no extra is passed. The text makes statements about
// stored data and cookies, so a change to either needs a change here.
QByteArray privacyPolicyPage()
{
    return page(QStringLiteral("Privacy policy"), QStringLiteral(
        "<section><p>Zentavo keeps only what it needs to deliver your playlists to your devices.</p>"
        "<h2>What is stored</h2><ul>"
        "<li>Your account: your email address and a one-way hash of your password.</li>"
        "<li>Each linked device: its device ID, a one-way hash of its hardware identifier and of its device "
        "token, and the playlists you added for it (name, address and whether it is PIN protected).</li>"
        "<li>Viewing sessions reported by your devices: channel name, a channel key, when playback started, "
        "when it was last reported and whether it was playing.</li></ul>"
        "<h2>What is not done</h2><p>Nothing is sold or shared with third parties, no advertising profile is "
        "built, and no tracking cookies are set: the only cookie keeps you signed in and protects forms.</p>"
        "<h2>Your choices</h2><p>You can remove playlists at any time on the dashboard. Ask the operator of this "
        "service to delete your account and devices.</p></section>"));
}

QByteArray termsOfServicePage()
{
    // This body is markup already and skips escape(); its apostrophes can stand bare because they
    // are in element content, not in an attribute value.
    return page(QStringLiteral("Terms of service"), QStringLiteral(
        "<section><p>Zentavo is a player. It carries no channels, films or series of its own: it plays the "
        "playlists you add.</p><ul>"
        "<li>Add only playlists and streams that you are entitled to watch. You are responsible for the "
        "addresses you add.</li>"
        "<li>Keep your password to yourself. Anyone who links a device to your account can change its "
        "playlists from your account's dashboard only while signed in as you.</li>"
        "<li>The service is provided as it is, without warranty. The operator may suspend accounts that "
        "misuse it.</li></ul></section>"));
}

} // namespace zentavo::service::html
