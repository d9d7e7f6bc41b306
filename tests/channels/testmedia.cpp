/*
 * Turns an Options value into one ffmpeg command line and runs it, waiting for the end. Picture
 * and tones are synthetic, so no source material is needed, and subtitles come from a small file
 * written for the run. Inputs are numbered by ffmpeg in the order in which they are added, and the
 * -map options further down depend on that order.
 */
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace testmedia {

bool make(const QString &path, const Options &o)
{
    const QString size = QStringLiteral("%1x%2").arg(o.width).arg(o.height);
    const QString duration = QString::number(o.seconds);
    QStringList args {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size, duration), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=%1").arg(duration)};
    if (o.twoAudioTracks)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=880:duration=%1").arg(duration);
    QString subtitlePath;
    if (o.subtitles) {
        subtitlePath = path + QStringLiteral(".srt");
        QFile srt(subtitlePath);
        if (!srt.open(QIODevice::WriteOnly))
            return false;
        srt.write("1\n00:00:00,000 --> 00:00:30,000\nHello subtitles\n");
        srt.close();
        args << QStringLiteral("-i") << subtitlePath;
    }
    if (!o.videoFilter.isEmpty())
        args << QStringLiteral("-vf") << o.videoFilter;
    args << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-map") << QStringLiteral("1:a");
    // Input 0 is the picture and 1 the first tone, so optional inputs begin at 2: with both
    // options the second tone is 2 and the subtitles 3, with subtitles alone they are 2. The
    // checks must keep the order in which the inputs were added.
    int next = 2;
    if (o.twoAudioTracks)
        args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(next++);
    if (o.subtitles)
        args << QStringLiteral("-map") << QStringLiteral("%1:s").arg(next++);
    // A key frame at least every 12 frames, which at 25 frames a second is 0.48 s, leaves short
    // steps for seeking and for cutting one-second segments.
    args << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-g") << QStringLiteral("12")
         << QStringLiteral("-c:a") << QStringLiteral("mp2") << QStringLiteral("-metadata:s:a:0")
         << QStringLiteral("language=eng");
    if (o.twoAudioTracks)
        args << QStringLiteral("-metadata:s:a:1") << QStringLiteral("language=deu") << QStringLiteral("-metadata:s:a:1")
             << QStringLiteral("title=Commentary");
    if (o.subtitles)
        args << QStringLiteral("-c:s") << QStringLiteral("srt") << QStringLiteral("-metadata:s:s:0")
             << QStringLiteral("language=eng");
    // HLS: one-second segments beside the playlist, every one of them listed.
    if (path.endsWith(QStringLiteral(".m3u8")))
        args << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time") << QStringLiteral("1")
             << QStringLiteral("-hls_list_size") << QStringLiteral("0") << QStringLiteral("-hls_segment_filename")
             << QFileInfo(path).absolutePath() + QStringLiteral("/segment%03d.ts");
    args << path;

    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished() fails when ffmpeg cannot be started or needs more than 60 seconds; the
    // latter leaves it running, hence the kill().
    const bool ok
        = ffmpeg.waitForFinished(60'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    if (!ok)
        ffmpeg.kill();
    if (!subtitlePath.isEmpty())
        QFile::remove(subtitlePath);
    return ok && QFileInfo(path).size() > 0;
}

} // namespace testmedia
