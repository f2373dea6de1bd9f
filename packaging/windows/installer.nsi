; The Windows installer of Tessolin and Marrowby: for the user alone or for
; every user of the machine, a Start-menu entry for each program, and an
; uninstaller registered under Add/Remove Programs. Built by the build's
; windows_installer target, which defines:
;   VERSION    the version, three numbers
;   STAGE      the folder holding tessolin.exe, marrowby.exe, marrowby.com,
;              README.txt and LICENSE.txt as they are installed
;   ICON       Marrowby's icon
;   OUTFILE    the installer to write
; Silent: /S, with /CurrentUser or /AllUsers to choose for whom, and
; /D=FOLDER (last on the command line) to install somewhere else.

Unicode true
; Debian's wine64 has no 32-bit side: a 64-bit stub starts there, and the
; programs are 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "Skarnveld tools"
!define PUBLISHER "Skarnveld tools team"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SkarnveldTools"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; The uninstaller finds the mode of the install by its registry key.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "UninstallString"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
; Each choice of mode puts its own folder in $INSTDIR: a folder given with /D
; is put back after it.
!define MULTIUSER_INSTALLMODE_FUNCTION KeepGivenFolder
!include MultiUser.nsh
!include MUI2.nsh
!include x64.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}, MIT License"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The installer runs elevated, and so would a program it started itself:
; the window is started by the desktop's shell instead, with the rights of
; the user who is logged on.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open the Skarnveld File Coder"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenAsTheUser
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The folder given with /D, which NSIS puts in $INSTDIR before .onInit.
Var GivenFolder

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  StrCpy $GivenFolder $INSTDIR
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function KeepGivenFolder
  ${If} $GivenFolder != ""
    StrCpy $INSTDIR $GivenFolder
  ${EndIf}
FunctionEnd

Function OpenAsTheUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\marrowby.exe"'
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${STAGE}/tessolin.exe"
  File "${STAGE}/marrowby.exe"
  File "${STAGE}/marrowby.com"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  ; Both start in the profile folder of whoever starts them, in either mode:
  ; the shell expands the variable when the shortcut is started. (An
  ; all-users install would otherwise give every user the public folders,
  ; which $DOCUMENTS names in that mode.) CreateShortcut takes the working
  ; folder from $OUTDIR, which SetOutPath would make as a folder.
  StrCpy $OUTDIR "%USERPROFILE%"
  CreateShortcut "${MENU_FOLDER}\Skarnveld File Coder.lnk" "$INSTDIR\marrowby.exe" "" \
    "$INSTDIR\marrowby.exe" 0 SW_SHOWNORMAL "" "Codes the Skarnveld source files into record files"
  ; Tessolin asks its questions on a console, which stays open for its
  ; closing lines. cmd takes off the outer pair of quotes and runs the rest,
  ; which keeps the program's quoted whatever the folder's name holds
  ; (spaces, "&", parentheses).
  CreateShortcut "${MENU_FOLDER}\Tessolin.lnk" "$SYSDIR\cmd.exe" '/k ""$INSTDIR\tessolin.exe""' \
    "$INSTDIR\tessolin.exe" 0 SW_SHOWNORMAL "" "Enciphers and deciphers a Skarnveld data file"
  SetOutPath "$INSTDIR"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\marrowby.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "${MENU_FOLDER}\Skarnveld File Coder.lnk"
  Delete "${MENU_FOLDER}\Tessolin.lnk"
  RMDir "${MENU_FOLDER}"
  Delete "$INSTDIR\tessolin.exe"
  Delete "$INSTDIR\marrowby.exe"
  Delete "$INSTDIR\marrowby.com"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: a file the user put there stays, with its folder.
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
