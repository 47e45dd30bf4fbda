#pragma once

namespace update {

// The texts the update window shows for the engine, in one place.

// Status texts of an update row.
inline constexpr char kStatusNotDownloaded[] = "未下载";
inline constexpr char kStatusDownloading[] = "下载中";
inline constexpr char kStatusDone[] = "完成";
inline constexpr char kStatusFailed[] = "失败";
// The file arrived, but its date could not be recorded.
inline constexpr char kStatusNotRecorded[] = "未记录";

// Status-bar texts.
inline constexpr char kReadyText[] = "就绪...";
inline constexpr char kCheckingText[] = "检测升级文件...";
inline constexpr char kCheckFailedText[] = "检测升级文件失败!";
inline constexpr char kAnalysingText[] = "分析升级文件...";
inline constexpr char kDownloadingText[] = "正在下载升级文件...";

// Information boxes.
inline constexpr char kInformationCaption[] = "信息";
inline constexpr char kUpToDateText[] = "已是最新版本，无须升级";
inline constexpr char kCompletedText[] = "升级已完成";

}  // namespace update
