; The Windows installer, made by scripts/build-windows.sh with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DDIST=build-windows/dist -DUNINSTALL_FILES=... -DLICENSE=LICENSE
;            -DOUTFILE=build-windows/zaq-setup.exe desktop/windows/zaq.nsi
; Installs dist/ into Program Files with Start-menu entries for the recorder and the player, lets
; zaqplay open .zaq files, and registers an uninstaller that takes all of it away again. /S
; installs and uninstalls without a window.

; A 64-bit stub: the programs are 64-bit, and the 32-bit stub would need a 32-bit Wine to be tested.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "ZAQ屏幕录像助手"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zaq"
!define FILE_TYPE "zaq.recording"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\zaq"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!include "MUI2.nsh"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The last page offers to start the recorder at once (ticked).
!define MUI_FINISHPAGE_RUN "$INSTDIR\zaqrec.exe"
!define MUI_FINISHPAGE_RUN_TEXT "运行 ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File /r "${DIST}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\ZAQ屏幕录像助手.lnk" "$INSTDIR\zaqrec.exe"
  CreateShortcut "$SMPROGRAMS\ZAQ录像文件播放器.lnk" "$INSTDIR\zaqplay.exe"

  WriteRegStr HKLM "Software\Classes\.zaq" "" "${FILE_TYPE}"
  WriteRegStr HKLM "Software\Classes\.zaq\OpenWithProgids" "${FILE_TYPE}" ""
  WriteRegStr HKLM "Software\Classes\${FILE_TYPE}" "" "ZAQ录像文件"
  WriteRegStr HKLM "Software\Classes\${FILE_TYPE}\DefaultIcon" "" "$INSTDIR\zaqplay.exe,1"
  WriteRegStr HKLM "Software\Classes\${FILE_TYPE}\shell\open\command" "" '"$INSTDIR\zaqplay.exe" "%1"'
  ; Explorer shows the new file type at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zaqrec.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ; File by file, never the whole folder: it may be one the user chose and holds more.
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\ZAQ屏幕录像助手.lnk"
  Delete "$SMPROGRAMS\ZAQ录像文件播放器.lnk"

  ; .zaq stays where another program has taken it over since; only our "open with" goes.
  DeleteRegValue HKLM "Software\Classes\.zaq\OpenWithProgids" "${FILE_TYPE}"
  ReadRegStr $0 HKLM "Software\Classes\.zaq" ""
  StrCmp $0 "${FILE_TYPE}" 0 +2
    DeleteRegKey HKLM "Software\Classes\.zaq"
  DeleteRegKey HKLM "Software\Classes\${FILE_TYPE}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
