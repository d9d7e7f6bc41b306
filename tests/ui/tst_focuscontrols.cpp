/*
 * Tests the remote-control widgets by loading short QML scenes into a window, sending keys and
 * clicks, and reading back focus, properties and request counts. Each test builds its scene
 * through show(), which replaces the window, so item pointers hold only until the next show() or
 * cleanup(). One server serves the whole class: initTestCase() sets its picture answers once, and
 * cleanup() empties its request list so that every run counts from zero. The _data functions
 * supply rows to the test of the same name, and those for pictures need the server's port, so the
 * server has to be listening by then.
 */
#include "testhttpserver.h"
#include "tvtestview.h"

#include "routing/sectionrouting.h"

#include <QBuffer>
#include <QImage>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::TestHttpServer;
using tvtest::find;
using tvtest::tap;

// The remote-control building blocks on real QML: focus marks, activation keys, the search
// field's key table, logos and posters with their fallbacks, and the navigation rail.
class TestFocusControls : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests and their data functions; if a check in it fails,
    // the tests are not run.
    void initTestCase();
    // Qt Test runs this after each test function and after each data row, also when that one
    // failed.
    void cleanup();

    void activationKeys_data();
    void activationKeys();
    void focusMarks();
    void searchFieldKeys();
    void searchFieldFocusLeaveAndClick();
    void logosAndPosters_data();
    void logosAndPosters();
    void navRail();
    void rowsShowTheirState();

private:
    // Shows qml (its imports are added) and answers its root item.
    QQuickItem *show(const QByteArray &qml, int width = 900, int height = 600);
    [[nodiscard]] int requestsFor(const QByteArray &path) const;

    // Declared before m_view and so destroyed after it: the window that loads pictures goes before
    // the server that sends them.
    TestHttpServer m_server;
    std::unique_ptr<QQuickView> m_view;
};

void TestFocusControls::initTestCase()
{
    QVERIFY(m_server.listen());
    // A real picture is encoded in memory, because logosAndPosters() waits for the image to decode
    // and reach the Ready status.
    QImage poster(120, 180, QImage::Format_RGB32);
    poster.fill(QColor(0x33, 0x66, 0x99));
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes straight into png, so the array holds the finished picture as soon as
    // save() returns.
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(poster.save(&buffer, "PNG"));
    m_server.setResponse("/logo.png", {.body = png});
    m_server.setResponse("/poster.png", {.body = png});
    m_server.setResponse("/missing.png", {.status = 404, .body = "gone"});
}

void TestFocusControls::cleanup()
{
    // The window goes first, so that its pictures can't start further requests once the list is
    // empty.
    m_view.reset();
    m_server.clearRequests();
}

QQuickItem *TestFocusControls::show(const QByteArray &qml, int width, int height)
{
    m_view = tvtest::makeView(width, height);
    // The imports come before qml, so a scene may open with further imports of its own, as the one
    // in navRail() does.
    return tvtest::show(m_view.get(), "import QtQuick\nimport Zentavo.Ui\n" + qml);
}

int TestFocusControls::requestsFor(const QByteArray &path) const
{
    // Compares the path without its query and counts since the last cleanup().
    return int(std::ranges::count_if(m_server.requests(), [&path](const auto &r) { return r.path() == path; }));
}

void TestFocusControls::activationKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("autoRepeat");
    // How often the control must activate for one press: 1 or 0.
    QTest::addColumn<int>("selects");
    QTest::addRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 1;
    // The numpad's Enter has a key code of its own and carries the keypad modifier, so the Return
    // row doesn't cover it.
    QTest::addRow("Numpad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << 1;
    QTest::addRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << false << 1;
    QTest::addRow("Select") << int(Qt::Key_Select) << Qt::KeyboardModifiers() << false << 1;
    // The same key as in the first row, but marked as a repeat: holding Enter must not activate
    // the control.
    QTest::addRow("Enter held") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 0;
    QTest::addRow("a letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << false << 0;
}

void TestFocusControls::activationKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, autoRepeat);
    QFETCH(int, selects);
    // The root counts in passedOn the key presses that the controls leave unaccepted, since those
    // travel up to the parent. The button adds 1 to selects and the card 10, so a single number
    // tells which of them fired.
    QQuickItem *root = show(R"(
        Item {
            property int selects: 0
            property int passedOn: 0
            Keys.onPressed: passedOn++
            Column {
                TvButton { objectName: "button"; label: "Play"; icon: "play_arrow"; onPressed: selects++ }
                VodPosterCard { objectName: "card"; width: 150; height: 242; title: "A"; onSelect: selects += 10 }
            }
        })");
    QVERIFY(root);
    QQuickItem *button = find(root, u"button"_s);
    button->forceActiveFocus();
    tvtest::press(m_view.get(), key, autoRepeat, modifiers);
    QCOMPARE(root->property("selects").toInt(), selects);
    // Activation keys stop at the control, held ones included; other keys go on.
    const bool activation = key != Qt::Key_A;
    // Read before the card gets its press, because passedOn is never set back to 0.
    QCOMPARE(root->property("passedOn").toInt(), activation ? 0 : 1);

    find(root, u"card"_s)->forceActiveFocus();
    tvtest::press(m_view.get(), key, autoRepeat, modifiers);
    // The button's share is still in the counter. An activation key gives 1 + 10 = 11, and a held
    // key or a letter gives 0; a second activation of the button would show as 12.
    QCOMPARE(root->property("selects").toInt(), selects * 11);
}

void TestFocusControls::focusMarks()
{
    QQuickItem *root = show(R"(
        Item {
            property int selects: 0
            Row {
                spacing: 40
                x: 40; y: 40
                TvButton { objectName: "button"; label: "Try Again"; icon: "refresh"; primary: true; onPressed: selects++ }
                VodPosterCard { objectName: "card"; width: 150; height: 242; title: "A"; onSelect: selects += 10 }
            }
        })");
    QVERIFY(root);
    QQuickItem *button = find(root, u"button"_s);
    QQuickItem *card = find(root, u"card"_s);
    // Both controls name their mark focusBorder, so each search starts inside its own control.
    QQuickItem *buttonBorder = find(button, u"focusBorder"_s);
    QQuickItem *cardBorder = find(card, u"focusBorder"_s);
    QVERIFY(buttonBorder && cardBorder);
    QVERIFY(!buttonBorder->isVisible());
    QVERIFY(!cardBorder->isVisible());

    button->forceActiveFocus();
    QVERIFY(buttonBorder->isVisible());
    // border is a grouped property, an object with its own width, so it is read in two steps.
    QCOMPARE(buttonBorder->property("border").value<QObject *>()->property("width").toReal(), 2.5);
    QCOMPARE(button->scale(), 1.0); // a button keeps its size
    QVERIFY(!cardBorder->isVisible());

    card->forceActiveFocus();
    QVERIFY(cardBorder->isVisible());
    QVERIFY(!buttonBorder->isVisible());
    // The border has to show at once, but the card's scale may take time to reach its value, so it
    // is waited for.
    QTRY_COMPARE(card->scale(), 1.05);
    // Moving the focus back also leaves the card unfocused for the click below, which must select
    // it all the same.
    button->forceActiveFocus();
    QTRY_COMPARE(card->scale(), 1.0);

    // A click selects without any key.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, card->mapToScene(QPointF(75, 100)).toPoint());
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(10, 10)).toPoint());
    // The card's 10 and the button's 1 make 11: one selection each, and none from the focus
    // changes before.
    QCOMPARE(root->property("selects").toInt(), 11);
}

void TestFocusControls::searchFieldKeys()
{
    // One item lies on each side of the field, so whichever gets the focus tells which way an
    // arrow led. The list below gets it from the focusNext handler, and nexts counts how often
    // that signal came.
    QQuickItem *root = show(R"(
        Item {
            property int nexts: 0
            Item { objectName: "above"; activeFocusOnTab: true; x: 300; y: 10; width: 200; height: 40 }
            Item { objectName: "left"; activeFocusOnTab: true; x: 20; y: 80; width: 200; height: 40 }
            TvSearchField {
                objectName: "field"
                x: 300; y: 80; width: 240
                hint: "Search channels"
                text: "news"
                onFocusNext: { nexts++; list.forceActiveFocus() }
            }
            Item { objectName: "right"; activeFocusOnTab: true; x: 600; y: 80; width: 200; height: 40 }
            Item { id: list; objectName: "list"; activeFocusOnTab: true; x: 300; y: 140; width: 240; height: 300 }
        })");
    QVERIFY(root);
    QQuickItem *field = find(root, u"field"_s);
    QQuickItem *list = find(root, u"list"_s);
    // Both helpers read the property afresh at each call, since the keys change it between checks.
    auto editing = [field] { return field->property("editing").toBool(); };
    auto text = [field] { return field->property("text").toString(); };

    // Not typing: the arrows move the focus, Down goes to the list below, letters do nothing.
    const std::pair<int, const char *> moves[] {
        {Qt::Key_Left, "left"}, {Qt::Key_Right, "right"}, {Qt::Key_Up, "above"}};
    for (const auto &[key, target] : moves) {
        // The previous arrow took the focus away, so each direction starts from the field again.
        field->forceActiveFocus();
        tap(m_view.get(), key);
        QVERIFY2(find(root, QString::fromLatin1(target))->hasActiveFocus(), target);
    }
    field->forceActiveFocus();
    tvtest::type(m_view.get(), u"xyz"_s);
    QCOMPARE(text(), u"news"_s);
    tap(m_view.get(), Qt::Key_Down);
    QVERIFY(list->hasActiveFocus());
    // Exactly 1 means that Left, Right and Up moved the focus without sending focusNext.
    QCOMPARE(root->property("nexts").toInt(), 1);
    QCOMPARE(text(), u"news"_s); // the text stays

    // Enter starts typing without touching the text; Escape ends it and goes to the list.
    field->forceActiveFocus();
    tap(m_view.get(), Qt::Key_Return);
    QVERIFY(editing());
    QVERIFY(tvtest::holdsFocus(field));
    QCOMPARE(text(), u"news"_s);
    // The result "news 24" also shows that typing continues at the end of the text already there.
    tvtest::type(m_view.get(), u" 24"_s);
    QCOMPARE(text(), u"news 24"_s);
    tap(m_view.get(), Qt::Key_Left); // moves the cursor while typing, not the focus
    QVERIFY(tvtest::holdsFocus(field));
    tap(m_view.get(), Qt::Key_Escape);
    QVERIFY(!editing());
    QVERIFY(list->hasActiveFocus());
    // One signal came from Down and one from Escape, so ending the typing sends focusNext just
    // once.
    QCOMPARE(root->property("nexts").toInt(), 2);

    // Select starts typing too; submitting ends it the same way.
    field->forceActiveFocus();
    tap(m_view.get(), Qt::Key_Select);
    QVERIFY(editing());
    // The same key that starts typing on an idle field submits while it is being edited.
    tap(m_view.get(), Qt::Key_Return);
    QVERIFY(!editing());
    QVERIFY(list->hasActiveFocus());
    QCOMPARE(text(), u"news 24"_s);

    // Back ends typing as Escape does.
    field->forceActiveFocus();
    // Typing must also start with the numpad's Enter, which arrives as a different key from
    // Return.
    tap(m_view.get(), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(editing());
    tap(m_view.get(), Qt::Key_Back);
    QVERIFY(!editing());
    QVERIFY(list->hasActiveFocus());
}

void TestFocusControls::searchFieldFocusLeaveAndClick()
{
    // The field starts without text, so the typed word alone is expected later. It has no
    // focusNext handler here, so nothing in the scene moves the focus on when typing ends.
    QQuickItem *root = show(R"(
        Item {
            TvSearchField { objectName: "field"; x: 20; y: 20; width: 240; hint: "Search categories" }
            Item { objectName: "other"; activeFocusOnTab: true; x: 20; y: 100; width: 100; height: 40 }
        })");
    QVERIFY(root);
    QQuickItem *field = find(root, u"field"_s);
    QQuickItem *other = find(root, u"other"_s);
    QVERIFY(!field->property("editing").toBool());
    // Clicks go to the window, so the point inside the field is first mapped to scene coordinates.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, field->mapToScene(QPointF(100, 20)).toPoint());
    // A click starts typing directly, with no Enter in between.
    QVERIFY(field->property("editing").toBool());
    QVERIFY(tvtest::holdsFocus(field));
    tvtest::type(m_view.get(), u"kids"_s);
    QCOMPARE(field->property("text").toString(), u"kids"_s);

    // Leaving while typing ends typing; the focus stays where it went.
    other->forceActiveFocus();
    QVERIFY(!field->property("editing").toBool());
    // Ending the typing must not pull the focus back to the field.
    QVERIFY(other->hasActiveFocus());
}

void TestFocusControls::logosAndPosters_data()
{
    QTest::addColumn<QByteArray>("control");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("requestedPath"); // empty: no request may be made
    QTest::addColumn<bool>("loads");
    const QString base = m_server.url(u""_s).toString();
    QTest::addRow("logo over http") << QByteArray("MediaArt") << base + u"/logo.png"_s << QByteArray("/logo.png")
                                    << true;
    // Here the request is made and answered with 404, so the fallback follows a failed load rather
    // than a link that was never tried.
    QTest::addRow("logo that fails") << QByteArray("MediaArt") << base + u"/missing.png"_s << QByteArray("/missing.png")
                                     << false;
    // For this row and the next two the fallback must appear without a single request at the
    // server: another scheme, a bare file name and no link at all.
    QTest::addRow("logo over ftp") << QByteArray("MediaArt") << u"ftp://127.0.0.1/logo.png"_s << QByteArray() << false;
    QTest::addRow("logo as a file name") << QByteArray("MediaArt") << u"logo.png"_s << QByteArray() << false;
    QTest::addRow("no logo") << QByteArray("MediaArt") << QString() << QByteArray() << false;
    QTest::addRow("poster over http") << QByteArray("TvPosterTile") << base + u"/poster.png"_s
                                      << QByteArray("/poster.png") << true;
    QTest::addRow("poster that fails") << QByteArray("TvPosterTile") << base + u"/missing.png"_s
                                       << QByteArray("/missing.png") << false;
    // A link of spaces is not an empty string, so it needs a row of its own.
    QTest::addRow("blank poster") << QByteArray("TvPosterTile") << u"   "_s << QByteArray() << false;
}

void TestFocusControls::logosAndPosters()
{
    QFETCH(QByteArray, control);
    QFETCH(QString, url);
    QFETCH(QByteArray, requestedPath);
    QFETCH(bool, loads);
    // One body tests both controls, which differ in their property names and in the names of their
    // inner items.
    const bool logo = control == "MediaArt";
    // The link goes into the QML text as it is, so a row's link must not contain a quote or a
    // backslash.
    const QByteArray properties = logo ? "logoUrl: \"" + url.toUtf8() + "\"; size: 38"
                                       : "imageUrl: \"" + url.toUtf8() + "\"; width: 150; height: 242; title: \"A\"";
    QQuickItem *root = show("Item { " + control + " { objectName: \"control\"; " + properties + " } }");
    QVERIFY(root);
    QQuickItem *item = find(root, u"control"_s);
    QQuickItem *image = find(item, logo ? u"logoImage"_s : u"posterImage"_s);
    QQuickItem *picture = find(item, logo ? u"logoPicture"_s : u"posterPicture"_s);
    QQuickItem *fallback = find(item, u"fallbackIcon"_s);
    // image carries the load status and the decoded size, while picture is the item whose
    // visibility is checked. All three must exist before any of them is read.
    QVERIFY(image && picture && fallback);
    if (loads) {
        // The picture comes over the network, so its appearance is waited for; the checks after it
        // then need no wait.
        QTRY_VERIFY(picture->isVisible());
        QCOMPARE(image->property("status").toInt(), 1); // Image.Ready
        QVERIFY(!fallback->isVisible());
        // Logos are decoded at twice their size, posters 300 px wide.
        QCOMPARE(image->property("sourceSize").toSize().width(), logo ? 76 : 300);
    } else {
        QTRY_VERIFY(fallback->isVisible());
        QVERIFY(!picture->isVisible());
    }
    if (!requestedPath.isEmpty()) {
        // The fallback may show before the server has recorded the request, so the count is waited
        // for as well.
        QTRY_COMPARE(requestsFor(requestedPath), 1);
    } else {
        // An absent request can't be waited for, so an unwanted one gets 100 ms to arrive. The
        // check then takes in all paths, not just the one of this row.
        QTest::qWait(100);
        QCOMPARE(m_server.requests().size(), 0);
    }
    // For size 38 the icon measures 17.48. This is checked after a successful load too, when the
    // icon exists but is hidden.
    if (logo) // a film icon for movies and series, a television otherwise, at 0.46 of the size
        QCOMPARE(fallback->property("size").toReal(), 38 * 0.46);
}

void TestFocusControls::navRail()
{
    // Arrow keys that no control accepts reach the screen, which hands them to TvFocus.arrowKey()
    // and accepts the event only if that answers true. The two content items to the right give the
    // arrows somewhere else to go, which the rail has to withstand. chosen collects the selected
    // entries in order.
    QQuickItem *root = show(R"(
        import Zentavo.Routing
        Item {
            id: screen
            property var chosen: []
            Keys.onPressed: event => event.accepted = TvFocus.arrowKey(screen, event.key)
            TvNavRail {
                objectName: "rail"
                height: parent.height
                selected: RailEntry.Movies
                onSelect: entry => chosen = chosen.concat([entry])
            }
            Item { objectName: "content"; activeFocusOnTab: true; x: 120; y: 20; width: 300; height: 300 }
            Item { objectName: "lower content"; activeFocusOnTab: true; x: 120; y: 330; width: 300; height: 200 }
        })",
        900, 620);
    QVERIFY(root);
    QQuickItem *rail = find(root, u"rail"_s);
    QCOMPARE(rail->width(), 86.0);
    QQuickItem *mark = find(rail, u"programMark"_s);
    QVERIFY(mark);
    QCOMPARE(mark->size(), QSizeF(42, 42));

    // Listed from top to bottom; the indexes used below refer to this order, so 2 is Movies, 3
    // Series and 5 Settings.
    const QStringList labels {u"Home"_s, u"Live TV"_s, u"Movies"_s, u"Series"_s, u"Playlists"_s, u"Settings"_s};
    QList<QQuickItem *> entries;
    for (const QString &label : labels) {
        QQuickItem *entry = find(rail, u"rail "_s + label);
        QVERIFY2(entry, qPrintable(label));
        QCOMPARE(entry->width(), 70.0);
        // Only Movies may be marked as current, as the scene's selected property names it.
        QCOMPARE(entry->property("current").toBool(), label == u"Movies"_s);
        entries.append(entry);
    }
    // Starts at 1 because each entry is compared with the one above it; equal heights on screen
    // would fail too.
    for (qsizetype i = 1; i < entries.size(); ++i)
        QVERIFY(entries.at(i)->mapToScene({}).y() > entries.at(i - 1)->mapToScene({}).y());
    // Settings sits at the bottom edge, 10 px above it (3 px of its own space included).
    QCOMPARE(entries.last()->mapToScene({}).y() + entries.last()->height(), 620.0 - 13);

    // Focus entering the rail lands on the selected entry; Up and Down move along it.
    find(root, u"content"_s)->forceActiveFocus();
    tap(m_view.get(), Qt::Key_Left);
    // Index 2 is Movies, the selected entry, whichever entry lies nearest to the content.
    QVERIFY(entries.at(2)->hasActiveFocus());
    tap(m_view.get(), Qt::Key_Down);
    QVERIFY(entries.at(3)->hasActiveFocus());
    // Chooses Series. The scene only records this and selected stays Movies, so the focus is still
    // on index 3 when the next Down comes.
    tap(m_view.get(), Qt::Key_Return);
    // Up and Down stay in the rail although content lies nearer below, and reach Settings
    // across the gap above it.
    tap(m_view.get(), Qt::Key_Down);
    QVERIFY(entries.at(4)->hasActiveFocus());
    tap(m_view.get(), Qt::Key_Down);
    QVERIFY(entries.at(5)->hasActiveFocus());
    tap(m_view.get(), Qt::Key_Down);
    // Another Down on the last entry neither wraps round to Home nor leaves the rail.
    QVERIFY(entries.at(5)->hasActiveFocus());
    for (int i = 0; i < 5; ++i)
        tap(m_view.get(), Qt::Key_Up);
    // Five steps lead from index 5 to 0, again across the gap above Settings.
    QVERIFY(entries.at(0)->hasActiveFocus());
    tap(m_view.get(), Qt::Key_Select);
    // The click goes to Settings while Home has the focus, so it must choose the entry under the
    // pointer and not the focused one.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, entries.last()->mapToScene(QPointF(35, 30)).toPoint());
    QStringList chosen; // the labels of the entries chosen
    for (const QVariant &entry : root->property("chosen").toList())
        chosen << sectionrouting::railLabel(RailEntry(entry.toInt()));
    // Movies had the focus first but is not in the list: gaining focus alone chooses nothing.
    QCOMPARE(chosen, (QStringList {u"Series"_s, u"Home"_s, u"Settings"_s}));
}

void TestFocusControls::rowsShowTheirState()
{
    // Each row shows a single state, so a colour or weight can be traced to that state alone. Only
    // the focused channel row has a tap handler, and it counts on the column, its parent.
    QQuickItem *root = show(R"(
        Column {
            width: 400
            property int taps: 0
            TvChannelRow { objectName: "plain"; width: 400; height: 58; number: 1; name: "One" }
            TvChannelRow { objectName: "playing"; width: 400; height: 58; number: 2; name: "Two"; isPlaying: true }
            TvChannelRow { objectName: "focused"; width: 400; height: 58; number: 3; name: "Three"; isFocused: true
                           onTap: parent.taps++ }
            TvCategoryRow { objectName: "selected"; width: 216; height: 58; name: "News"; count: 12; isSelected: true }
            TvCategoryRow { objectName: "focusedCategory"; width: 216; height: 58; name: "Kids"; count: 3; isFocused: true }
        })");
    QVERIFY(root);
    // Every row names its parts alike, so the row is found first and the part is then searched for
    // inside it.
    auto background = [root](const char *row) {
        return find(find(root, QString::fromLatin1(row)), u"rowBackground"_s)->property("color").value<QColor>();
    };
    auto nameWeight = [root](const char *row) {
        return find(find(root, QString::fromLatin1(row)), u"rowName"_s)->property("font").value<QFont>().weight();
    };
    // An alpha of 0 means that the plain row paints no background of its own, whatever its other
    // colour parts are.
    QCOMPARE(background("plain").alpha(), 0);
    QCOMPARE(background("playing"), QColor(u"#1A2030"_s));
    QCOMPARE(background("focused"), QColor(Qt::white));
    QCOMPARE(background("focusedCategory"), QColor(Qt::white));
    // This is #2E8BFF at a fifth of full opacity: 0.2 * 255 = 51 as an eight-bit alpha.
    QCOMPARE(background("selected"), QColor::fromRgbF(0x2E / 255.0, 0x8B / 255.0, 1, 0.2));
    QVERIFY(find(find(root, u"playing"_s), u"playingIcon"_s)->isVisible());
    QVERIFY(!find(find(root, u"plain"_s), u"playingIcon"_s)->isVisible());
    // Bold marks the playing channel and the selected category; a plain row stays at medium
    // weight.
    QCOMPARE(nameWeight("plain"), QFont::Medium);
    QCOMPARE(nameWeight("playing"), QFont::Bold);
    QCOMPARE(nameWeight("selected"), QFont::Bold);
    QQuickItem *focused = find(root, u"focused"_s);
    // The point (200, 29) is the middle of a row 400 wide and 58 high.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, focused->mapToScene(QPointF(200, 29)).toPoint());
    QCOMPARE(root->property("taps").toInt(), 1);
}

// Qt Test's macro supplies main(). The class with Q_OBJECT is defined in a .cpp, so its generated
// moc code has to be included after it.
QTEST_MAIN(TestFocusControls)
#include "tst_focuscontrols.moc"
