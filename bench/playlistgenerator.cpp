/*
 * Turns a seed and an entry count into the text of an M3U playlist. The word lists in languages()
 * are crossed into category names, each Catalogue gives its categories weights, and writeEntry()
 * prints one entry for each category drawn. A single Random is passed by reference through all of
 * it, so one draw added, dropped or moved shifts the draws after it and changes the output for a
 * given seed. The text gathers in a Writer, which passes it to the caller's sink in pieces and
 * remembers a failure. A Catalogue needs its groups filled and build() called before sample().
 */
#include "playlistgenerator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: small, fast and fully specified, so the bytes are the same with any standard
// library (std::uniform_int_distribution is not).
class Random {
public:
    // Any seed works, zero included, because next() adds its constant before it mixes.
    explicit Random(uint64_t seed) : m_state(seed) { }
    uint64_t next()
    {
        // The state itself is a plain counter: it steps by an odd constant modulo 2^64, so it
        // takes all 2^64 values before repeating. The mixing below works on the copy z and must
        // not be stored back.
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        // Each step of the mix can be undone (a shift folded in by xor, a multiplication by an odd
        // number), so different states give different results.
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return uint64_t((static_cast<unsigned __int128>(next()) * n) >> 64); }
    // True with probability percent / 100.
    bool chance(unsigned percent) { return below(100) < percent; }
    // Takes one draw, whatever the size. The vector must not be empty: below(0) returns 0, and
    // v[0] would then read past the end.
    template<typename T>
    const T &pick(const std::vector<T> &v)
    {
        return v[below(v.size())];
    }

private:
    uint64_t m_state;
};

// One language of the catalogue: the words its titles are made of, how they are joined, and
// the names of its categories.
struct Language {
    // Goes into category names, channel names and, in lower case, the tvg-id.
    std::string_view code;
    std::string_view separator; // between words of a title ("" for scripts without spaces)
    std::vector<std::string_view> words;
    std::vector<std::string_view> liveCategories;
    std::vector<std::string_view> genres;
    unsigned weight; // share of the catalogue, relative
};

// The list is built on the first call and lives until the program ends, so Group can keep plain
// pointers into it. Categories are numbered in the order of these entries, so moving one changes
// the output as surely as editing it.
const std::vector<Language> &languages()
{
    // The views point at string literals, which last as long as the program, so nothing here owns
    // text.
    static const std::vector<Language> all = {
        {"EN", " ",
            {"The", "Last", "Night", "King", "Road", "Blue", "River", "Dark", "City", "Love", "Story", "Empire",
                "Shadow", "Fire", "Lost", "Secret", "Home", "Storm", "Star", "Wild", "Man", "Girl", "House", "Game",
                "Return", "Of", "Black", "Iron", "Silent", "Hunter", "Ocean", "Winter", "Kingdom", "Edge", "Code"},
            {"Entertainment", "News", "Sports", "Movies", "Kids", "Documentaries", "Music", "Local", "4K", "PPV",
                "Events", "Religious", "Sky Sports", "BT Sport", "NFL Game Pass", "NBA League Pass", "NHL", "MLB"},
            {"Action", "Comedy", "Drama", "Horror", "Thriller", "Sci-Fi", "Animation", "Documentary", "Family",
                "Romance", "Crime", "War", "Western", "Action, Adventure", "Netflix", "Disney+", "Apple TV+", "HBO",
                "Amazon Prime", "Marvel", "Latest Added", "4K UHD", "Oscar Winners", "Christmas"},
            30},
        {"FR", " ",
            {"Le", "La", "Les", "Amour", "Été", "Château", "Rêve", "Frère", "Forêt", "Mémoire", "Cœur", "Vérité",
                "Noël", "Fenêtre", "Père", "Mère", "Côte", "Île", "Ça", "Désir", "Éternité", "Hôtel", "Bœuf"},
            {"Généraliste", "Actualités", "Sport", "Cinéma", "Jeunesse", "Découverte", "Musique", "Régions", "Canal+",
                "beIN Sports", "RMC Sport"},
            {"Action", "Comédie", "Drame", "Horreur", "Policier", "Science-fiction", "Animation", "Documentaire",
                "Famille", "Romance", "Comédie, Romance", "Nouveautés"},
            12},
        {"DE", " ",
            {"Der", "Die", "Das", "Große", "Straße", "Müller", "Über", "Schön", "Mädchen", "Fräulein", "König",
                "Brücke", "Nacht", "Weiß", "Grün", "Bär", "Tödliche", "Schwäche", "Glück"},
            {"Unterhaltung", "Nachrichten", "Sport", "Filme", "Kinder", "Dokumentation", "Musik", "Sky DE", "DAZN",
                "Regional"},
            {"Action", "Komödie", "Drama", "Horror", "Krimi", "Science-Fiction", "Animation", "Dokumentation",
                "Familie", "Neu"},
            8},
        {"ES", " ",
            {"El", "La", "Niño", "Año", "Corazón", "Señor", "Mañana", "Canción", "Pájaro", "Camión", "Sueño", "Más",
                "Días", "Noche", "Pequeño", "Ángel"},
            {"Generalistas", "Noticias", "Deportes", "Cine", "Infantil", "Documentales", "Música", "LaLiga",
                "Movistar+", "Latino"},
            {"Acción", "Comedia", "Drama", "Terror", "Suspense", "Animación", "Documental", "Familia", "Estrenos"}, 7},
        {"IT", " ", {"La", "Il", "Vita", "Bella", "Città", "Perché", "Però", "Notte", "Amore", "Caffè", "Più", "Così"},
            {"Intrattenimento", "Notizie", "Sport", "Cinema", "Bambini", "Documentari", "Sky IT", "Serie A"},
            {"Azione", "Commedia", "Drammatico", "Horror", "Animazione", "Novità"}, 5},
        {"PT", " ", {"O", "A", "Coração", "Irmão", "Paixão", "Ação", "Você", "São", "Pão", "Céu", "Cidade", "Mãe"},
            {"Variedades", "Notícias", "Desporto", "Filmes", "Infantil", "Premiere", "SporTV"},
            {"Ação", "Comédia", "Drama", "Terror", "Animação", "Lançamentos"}, 5},
        {"PL", " ", {"Łódź", "Żółw", "Gęś", "Pan", "Miłość", "Świat", "Noc", "Człowiek", "Dziewczyna", "Wojna"},
            {"Ogólne", "Wiadomości", "Sport", "Filmy", "Dzieci", "Canal+ PL"}, {"Akcja", "Komedia", "Dramat"}, 3},
        {"TR", " ",
            {"Aşk", "Gönül", "Dağı", "Şehir", "İstanbul", "Çocuk", "Güneş", "Kuzey", "Güney", "Yaprak", "Dökümü",
                "Öyle", "Kırmızı", "Oda"},
            {"Ulusal", "Haber", "Spor", "Sinema", "Çocuk", "Belgesel", "Müzik", "beIN TR"},
            {"Aksiyon", "Komedi", "Dram", "Yerli Diziler", "Yabancı"}, 6},
        {"RU", " ",
            {"Брат", "Война", "Мир", "Ночь", "Дозор", "Москва", "Любовь", "Тихий", "Дон", "Сибирь", "Зима", "Город",
                "Солнце", "Дорога", "Жизнь", "Ёлки", "Экипаж"},
            {"Общие", "Новости", "Спорт", "Кино", "Детские", "Познавательные", "Музыка", "Региональные"},
            {"Боевик", "Комедия", "Драма", "Ужасы", "Мультфильмы", "Новинки"}, 6},
        {"AR", " ",
            {"الرسالة", "ليالي", "الحلمية", "باب", "الحارة", "القاهرة", "الحب", "الملك", "البحر", "الطريق", "قلب",
                "الصحراء", "نجم", "بيت"},
            {"عام", "أخبار", "رياضة", "أفلام", "أطفال", "وثائقي", "دينية", "beIN Sports", "OSN", "MBC"},
            {"أكشن", "كوميدي", "دراما", "رعب", "رمضان", "مسلسلات تركية مدبلجة"}, 8},
        {"IN", " ", {"दिल", "प्यार", "रात", "राजा", "दुनिया", "Dil", "Pyaar", "Zindagi", "Raja", "Rani", "Dost"},
            {"Hindi", "Tamil", "Telugu", "Malayalam", "Punjabi", "News", "Cricket", "Kids"},
            {"Bollywood", "Tollywood", "Hindi Dubbed", "Punjabi", "Tamil"}, 5},
        {"CN", "", {"霸王", "别姬", "功夫", "少林", "长城", "英雄", "卧虎", "藏龙", "红高粱", "大闹", "天宫", "三国"},
            {"央视", "卫视", "体育", "电影", "少儿", "新闻"}, {"动作", "喜剧", "剧情", "古装"}, 2},
        {"JP", "", {"千と千尋", "の", "神隠し", "東京", "物語", "七人", "侍", "君の名は", "桜", "夏", "夜"},
            {"地上波", "BS", "スポーツ", "アニメ"}, {"アニメ", "ドラマ", "映画"}, 1},
        {"KR", " ", {"기생충", "올드보이", "부산행", "사랑", "불시착", "오징어", "게임", "서울", "밤", "바다"},
            {"종합", "뉴스", "스포츠", "드라마"}, {"드라마", "예능", "영화"}, 2},
        {"GR", " ", {"Ο", "Η", "Θάλασσα", "Νύχτα", "Αγάπη", "Ήλιος", "Πόλη"}, {"Γενικά", "Ειδήσεις", "Αθλητικά"},
            {"Ταινίες", "Σειρές"}, 1},
        {"EX-YU", " ", {"Srce", "Ljubav", "Grad", "Noć", "Život", "Čovjek", "Šuma", "Đak", "Žena"},
            {"Opći", "Vijesti", "Sport", "Arena Sport", "Filmovi", "Djeca"}, {"Domaći Filmovi", "Strani Filmovi"}, 3},
    };
    return all;
}

// The values index the catalogues, the counts and the path and extension tables, and their order
// is the order of the blocks in the playlist. KindCount is the size of those arrays and has to
// stay last.
enum Kind { Live, Movie, Series, KindCount };

// The name is the finished group-title text. The pointer refers to an element of languages() and
// owns nothing.
struct Group {
    std::string name;
    const Language *language;
};

// Every category of one kind, with weights that follow Zipf's law (rank r weighs 1/r) after
// a shuffle, so the large categories are scattered rather than all first.
struct Catalogue {
    std::vector<Group> groups;
    // Entry i includes the weight of group i itself, so the last entry is the total.
    std::vector<uint64_t> cumulative; // running sum of weights, for sampling

    // Expects groups to be complete: a group added afterwards has no share in cumulative and could
    // never be sampled.
    void build(Random &random)
    {
        std::vector<uint64_t> weights(groups.size());
        // Holds the zero-based rank of each group, which is why the division below adds one.
        std::vector<size_t> rank(groups.size());
        for (size_t i = 0; i < rank.size(); ++i)
            rank[i] = i;
        // A Fisher-Yates shuffle: each step settles the last open slot with one of the first i,
        // itself included. It takes one draw fewer than there are groups, and none for a single
        // group.
        for (size_t i = rank.size(); i > 1; --i)
            std::swap(rank[i - 1], rank[random.below(i)]);
        uint64_t total = 0;
        cumulative.resize(groups.size());
        for (size_t i = 0; i < groups.size(); ++i) {
            // Language weight keeps the big languages big; rank gives the long tail.
            total += 1'000'000'000ull * groups[i].language->weight / (rank[i] + 1);
            // The factor of a billion keeps the integer division from flattening small shares.
            // With language weight 30, the group of rank 0 adds 30,000,000,000 and the group of
            // rank 2 adds 10,000,000,000; if they come in that order, the sums are 30 and 40
            // billion.
            cumulative[i] = total;
        }
    }
    // Returns an index into groups, with a probability proportional to the group's weight. There
    // must be at least one group, since back() is read.
    size_t sample(Random &random) const
    {
        const uint64_t x = random.below(cumulative.back());
        // Finds the first sum greater than x. With sums of 30 and 40, x from 0 to 29 gives index 0
        // and x from 30 to 39 gives index 1. As x is below the last sum, the index is always in
        // range.
        return size_t(std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin());
    }
};

// Words are drawn independently, so a title can repeat one. maxWords must not be less than
// minWords.
std::string title(Random &random, const Language &language, int minWords, int maxWords)
{
    // Both bounds are included: for 1 and 4, below(4) yields 0 to 3 and n is 1 to 4.
    const int n = minWords + int(random.below(uint64_t(maxWords - minWords + 1)));
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += language.separator;
        out += random.pick(language.words);
    }
    return out;
}

std::string token(Random &random, int length)
{
    // The array ends in a NUL, which the "sizeof - 1" below leaves out, so the 62 letters and
    // digits are equally likely.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (int i = 0; i < length; ++i)
        out += alphabet[random.below(sizeof(alphabet) - 1)];
    return out;
}

// The host and account are fixed rather than drawn, so the stream URLs share one long prefix and
// differ in path, id and extension.
constexpr std::string_view kHost = "http://line.example.net:8080";
constexpr std::string_view kUser = "zt8Hq2kW";
constexpr std::string_view kPassword = "Pk4wq9XrT3";

// Lines gathered into pieces of about a megabyte for the sink; once the sink has failed,
// nothing more reaches it.
struct Writer {
    // Only a reference: the Writer must not outlive the function it was given.
    const std::function<bool(std::string_view)> &sink;
    std::string_view eol;
    std::string buffer;
    // Once false it stays false, and flush() returns it.
    bool ok = true;

    // The size is checked after the whole line and its ending are in, so a piece never ends in the
    // middle of a line and exceeds 1 MiB by one line at most.
    void line(std::string_view s)
    {
        buffer += s;
        buffer += eol;
        if (buffer.size() > (1u << 20))
            flush();
    }
    bool flush()
    {
        // The short circuit keeps a failed sink from being called again. Clearing the buffer even
        // then stops it from growing while lines still arrive. The sink has to accept an empty
        // piece, because the final flush may follow one that line() has just made.
        ok = ok && sink(buffer);
        buffer.clear();
        return ok;
    }
};

// Writes the #EXTINF line, for some live channels one or two option lines, and then the URL. A
// value that is not drawn stays empty, and its attribute is still written, as in tvg-id="".
void writeEntry(Writer &out, Random &random, Kind kind, const Group &group, uint64_t streamId)
{
    const Language &language = *group.language;
    std::string name;
    std::string tvgId;
    std::string logo;
    switch (kind) {
    case Live: {
        static const std::vector<std::string_view> brands = {"TV", "Channel", "One", "Plus", "Max", "24", "Sport",
            "Cinema", "Kids", "News", "Premium", "Gold", "Prime", "Action", "Family", "Music", "Life"};
        // HD and FHD are listed twice to make them likelier: two picks in seven each, against one
        // in seven for the others.
        static const std::vector<std::string_view> qualities = {"HD", "FHD", "SD", "4K", "HEVC", "HD", "FHD"};
        name = std::string(language.code) + ": " + title(random, language, 1, 2) + " "
            + std::string(random.pick(brands));
        if (random.chance(40))
            name += " " + std::to_string(1 + random.below(5));
        if (random.chance(80))
            name += " " + std::string(random.pick(qualities));
        if (random.chance(70)) {
            // The stream id makes each tvg-id unique. The loop lowers only ASCII capitals, without
            // consulting the locale: stream 1234 of EX-YU becomes "ch1234.ex-yu".
            tvgId = "ch" + std::to_string(streamId) + "." + std::string(language.code);
            for (char &c : tvgId)
                c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        }
        if (random.chance(90))
            logo = "http://picon.example.net/logos/" + token(random, 10) + ".png";
        break;
    }
    case Movie:
        // This title is drawn even when the comma form below replaces it.
        name = title(random, language, 1, 4);
        // A share of titles carries a comma ("Love, Actually"), inside tvg-name's quotes too.
        if (random.chance(6))
            name = title(random, language, 1, 2) + ", " + title(random, language, 1, 2);
        // Gives the years 1950 to 2025, as below(76) stops at 75.
        if (random.chance(65))
            name += " (" + std::to_string(1950 + random.below(76)) + ")";
        // Comes after the year so that the prefix leads the finished name, as in "EN - Dark River
        // (1999)".
        if (random.chance(30))
            name = std::string(language.code) + " - " + name;
        if (random.chance(92))
            logo = "https://image.example.org/t/p/w600_and_h900_bestv2/" + token(random, 27) + ".jpg";
        break;
    // Every entry draws its own title, season and episode, so the block does not list a show's
    // episodes in sequence.
    case Series: {
        name = title(random, language, 1, 3);
        if (random.chance(5))
            name = title(random, language, 1, 2) + ", " + title(random, language, 1, 2);
        // The longest result is eight characters, such as " S08 E24", plus the NUL.
        char episode[16];
        std::snprintf(
            episode, sizeof episode, " S%02u E%02u", unsigned(1 + random.below(8)), unsigned(1 + random.below(24)));
        name += episode;
        if (random.chance(92))
            logo = "https://image.example.org/t/p/w600_and_h900_bestv2/" + token(random, 27) + ".jpg";
        break;
    }
    // Not a real kind; writePlaylist() loops below it, so this case is never reached.
    case KindCount:
        break;
    }

    // Some providers leave the display name empty and rely on tvg-name; a few list the
    // attributes in another order. Both keep the parser honest about where values come from.
    const bool emptyDisplay = random.chance(1);
    std::string extinf = "#EXTINF:-1";
    // Values go between the quotes unescaped, which works because no word or category contains a
    // double quote. Some contain commas, as in "Action, Adventure", so the first comma of a line
    // need not be the one before the display name.
    if (random.chance(3)) {
        extinf += " group-title=\"" + group.name + "\" tvg-name=\"" + name + "\" tvg-logo=\"" + logo + "\" tvg-id=\""
            + tvgId + "\"";
    } else {
        extinf += " tvg-id=\"" + tvgId + "\" tvg-name=\"" + name + "\" tvg-logo=\"" + logo + "\" group-title=\""
            + group.name + "\"";
    }
    // The kind is tested first, so movies and episodes spend no draw here.
    if (kind == Live && random.chance(10))
        extinf += " catchup=\"xc\" catchup-days=\"" + std::to_string(1 + random.below(7)) + "\"";
    // Written even when the display name is left out, in which case the line ends with this comma.
    extinf += ",";
    if (!emptyDisplay)
        extinf += name;
    out.line(extinf);

    // Player options between the entry and its URL, as providers emit them for some streams.
    if (kind == Live && random.chance(4)) {
        out.line("#EXTVLCOPT:http-user-agent=Mozilla/5.0 (SMART-TV; Linux; Tizen 5.0) AppleWebKit/537.36");
        if (random.chance(50))
            out.line("#EXTVLCOPT:http-referrer=http://portal.example.net/");
    }

    // Both tables follow the order of Kind. A live stream with id 1002 gets a URL ending in
    // "/1002.ts".
    static constexpr std::string_view kPaths[KindCount] = {"/live/", "/movie/", "/series/"};
    static constexpr std::string_view kExtensions[KindCount] = {".ts", ".mkv", ".mkv"};
    std::string url(kHost);
    url += kPaths[kind];
    url += kUser;
    url += '/';
    url += kPassword;
    url += '/';
    url += std::to_string(streamId);
    url += kExtensions[kind];
    out.line(url);
}

} // namespace

bool playlistgenerator::writePlaylist(
    uint64_t entries, uint64_t seed, bool crlf, const std::function<bool(std::string_view)> &sink)
{
    Random random(seed);
    Catalogue catalogues[KindCount];
    for (const Language &language : languages()) {
        for (std::string_view category : language.liveCategories)
            catalogues[Live].groups.push_back({std::string(language.code) + " | " + std::string(category), &language});
        // Each genre becomes two categories, one for movies and one for series, told apart by the
        // prefix: "VOD FR | Drame" and "SRS FR | Drame".
        for (std::string_view genre : language.genres) {
            catalogues[Movie].groups.push_back(
                {"VOD " + std::string(language.code) + " | " + std::string(genre), &language});
            catalogues[Series].groups.push_back(
                {"SRS " + std::string(language.code) + " | " + std::string(genre), &language});
        }
    }
    // Runs once the groups are complete and before the first entry, drawing for live, movies and
    // series in turn.
    for (Catalogue &c : catalogues)
        c.build(random);

    const uint64_t counts[KindCount] = {entries * 20 / 100, entries * 50 / 100, entries - entries * 70 / 100};

    Writer out {sink, crlf ? "\r\n" : "\n", {}};
    out.line("#EXTM3U x-tvg-url=\"http://line.example.net:8080/xmltv.php?username=" + std::string(kUser)
        + "&password=" + std::string(kPassword) + "\"");

    // Raised before each use, so the first entry gets 1001, 1002 or 1003. The counter runs on
    // across the three kinds, so no id occurs twice.
    uint64_t streamId = 1000;
    for (int kind = 0; kind < KindCount; ++kind) {
        const Catalogue &catalogue = catalogues[kind];
        // Draw each entry's category, then emit category by category, as provider panels list them.
        std::vector<uint32_t> assigned(counts[kind]);
        for (uint32_t &g : assigned)
            g = uint32_t(catalogue.sample(random));
        // Sorting the indices brings a category's entries together, in the order the groups were
        // added: draws of 5, 2, 5 come out as 2, 5, 5.
        std::stable_sort(assigned.begin(), assigned.end());
        for (uint32_t g : assigned) {
            streamId += 1 + random.below(3);
            writeEntry(out, random, Kind(kind), catalogue.groups[g], streamId);
        }
    }
    // Hands over what is left below the size limit; the result also reflects any earlier failure.
    return out.flush();
}
