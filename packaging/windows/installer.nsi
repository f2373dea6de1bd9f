; The Windows installer of Tessolin and Marrowby: for the user alone or for
; every user of the machine, a Start-menu entry for each program and one
; for the user's guide, the folder in PATH, Tessolin under Open with and
; Send To, and an uninstaller registered under Add/Remove Programs, which
; takes out exactly these again. Built by the build's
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
!define HELP_ENTRY "User's guide"
; Open with lists tessolin.exe by this name; no file type is taken over.
!define APPLICATION_KEY "Software\Classes\Applications\tessolin.exe"
!define OPEN_WITH_NAME "Tessolin (edit deciphered)"
; A file name holds no colon: Send To shows the shortcut's name.
!define SEND_TO_NAME "Tessolin - edit deciphered"
; PATH's values: the user's, and the machine's for every user.
!define USER_ENVIRONMENT "Environment"
!define MACHINE_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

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
!include WinMessages.nsh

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
; 1 when the install made PATH's value for its entry: then the uninstall
; removes the value once the entry is out.
Var PathMadeForEntry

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

; PATH is read and written through the registry's own functions (System
; plug-in), in memory of its size: NSIS's strings hold 1,024 characters,
; and a longer PATH would come back cut. The entry itself is such a string.
; Entries are compared as Windows compares names, in any case, between
; semicolons. The value keeps its type (REG_EXPAND_SZ when it is made) and
; every other byte: the entry goes at its end after a ";" (or before the
; ";" a value ends with), and going out takes exactly that ";" along.
;
; PathOpen: $R0 root (HKCU 0x80000001, HKLM 0x80000002), $R1 subkey.
; Leaves $R3 the key (0 when it cannot be opened), $R4 a buffer of the
; value framed in ";" (";" VALUE ";"), with room after it for $R2 and its
; ";", $R5 the value's length in characters, $R6 its type, $R7 1 when
; there was no value. The caller frees $R4 and closes $R3.
!macro PATH_FUNCTIONS prefix
Function ${prefix}PathOpen
  StrCpy $R3 0
  StrCpy $R4 0
  StrCpy $R7 0
  System::Call 'advapi32::RegCreateKeyExW(p R0, w R1, i 0, p 0, i 0, i 3, p 0, *p .R3, p 0) i .r0'
  ${If} $0 <> 0
    StrCpy $R3 0
    Return
  ${EndIf}
  StrCpy $R6 0
  StrCpy $R8 0
  System::Call 'advapi32::RegQueryValueExW(p R3, w "Path", p 0, *i .R6, p 0, *i R8R8) i .r0'
  StrCpy $1 1  ; a string that can be read
  ${If} $0 = 2  ; ERROR_FILE_NOT_FOUND
    StrCpy $R6 2  ; REG_EXPAND_SZ
    StrCpy $R8 0
    StrCpy $R7 1
  ${ElseIf} $0 <> 0
    StrCpy $1 0
  ${ElseIf} $R6 <> 1  ; REG_SZ
  ${AndIf} $R6 <> 2
    StrCpy $1 0
  ${EndIf}
  ${If} $1 = 0
    ; Unreadable, or not a string: PATH is left alone.
    System::Call 'advapi32::RegCloseKey(p R3)'
    StrCpy $R3 0
    Return
  ${EndIf}
  ; The frame's two ";", the entry and its ";", a terminator the value may
  ; lack, and one more.
  StrLen $0 $R2
  IntOp $0 $0 + 8
  IntOp $0 $0 * 2
  IntOp $0 $0 + $R8
  System::Alloc $0
  Pop $R4
  ${If} $R4 = 0
    System::Call 'advapi32::RegCloseKey(p R3)'
    StrCpy $R3 0
    Return
  ${EndIf}
  System::Call '*$R4(&i2 59)'
  ${If} $R7 = 0
    IntPtrOp $1 $R4 + 2
    System::Call 'advapi32::RegQueryValueExW(p R3, w "Path", p 0, p 0, p r1, *i R8R8) i .r0'
    ${If} $0 <> 0
      System::Free $R4
      System::Call 'advapi32::RegCloseKey(p R3)'
      StrCpy $R3 0
      Return
    ${EndIf}
    ; The value as stored may or may not end with its terminator.
    IntPtrOp $1 $1 + $R8
    System::Call '*$1(&i2 0)'
  ${EndIf}
  IntPtrOp $1 $R4 + 2
  System::Call 'kernel32::lstrlenW(p r1) i .R5'
  IntOp $0 $R5 * 2
  IntPtrOp $1 $1 + $0
  System::Call '*$1(&i2 59, &i2 0)'
FunctionEnd

; Writes the framed value in $R4 back (the frame left out) as $R6, or
; deletes it when it is empty and it was made for the entry
; ($PathMadeForEntry), and tells the running programs that the environment
; changed.
Function ${prefix}PathWrite
  ; The frame's two ";" are one where the only entry went out.
  System::Call 'kernel32::lstrlenW(p R4) i .r0'
  IntOp $0 $0 - 2
  ${If} $0 < 0
    StrCpy $0 0
  ${EndIf}
  IntPtrOp $1 $R4 + 2
  IntOp $2 $0 * 2
  IntPtrOp $2 $1 + $2
  System::Call '*$2(&i2 0)'
  ${If} $0 = 0
  ${AndIf} $PathMadeForEntry = 1
    System::Call 'advapi32::RegDeleteValueW(p R3, w "Path") i .r0'
  ${Else}
    IntOp $2 $0 + 1
    IntOp $2 $2 * 2
    System::Call 'advapi32::RegSetValueExW(p R3, w "Path", i 0, i R6, p r1, i r2) i .r0'
  ${EndIf}
  ${If} $0 <> 0
    DetailPrint "PATH could not be written (error $0)"
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

!macroend
!insertmacro PATH_FUNCTIONS ""
!insertmacro PATH_FUNCTIONS "un."

; $R0 root, $R1 subkey, $R2 the entry: takes it out of PATH once, if there.
Function un.PathRemove
  Call un.PathOpen
  ${If} $R3 = 0
    Return
  ${EndIf}
  ${If} $R4 <> 0
    StrCpy $5 ";$R2;"
    System::Call 'shlwapi::StrStrIW(p R4, w r5) p .r3'
    ${If} $3 <> 0
      ; ";ENTRY" goes, the ";" after it stays.
      StrLen $0 $R2
      IntOp $0 $0 + 1
      IntOp $0 $0 * 2
      IntPtrOp $1 $3 + $0
      System::Call 'kernel32::lstrlenW(p r1) i .r2'
      IntOp $2 $2 + 1
      IntOp $2 $2 * 2
      System::Call 'kernel32::RtlMoveMemory(p r3, p r1, p r2)'
      Call un.PathWrite
    ${EndIf}
    System::Free $R4
  ${EndIf}
  System::Call 'advapi32::RegCloseKey(p R3)'
FunctionEnd

; $R0 root, $R1 subkey, $R2 the entry: puts it at PATH's end unless it is
; there. $R9 is 1 when it was added, and $R7 1 when PATH was made for it.
Function PathAdd
  StrCpy $R9 0
  Call PathOpen
  ${If} $R3 = 0
    DetailPrint "PATH could not be read: $R2 is not added to it"
    Return
  ${EndIf}
  StrCpy $5 ";$R2;"
  System::Call 'shlwapi::StrStrIW(p R4, w r5) p .r3'
  ${If} $3 = 0
    ; The value's own last character, before the frame's ";".
    StrCpy $4 0
    ${If} $R5 > 0
      IntOp $0 $R5 * 2
      IntPtrOp $1 $R4 + $0
      System::Call '*$1(&i2 .r4)'
    ${EndIf}
    IntOp $0 $R5 + 1
    IntOp $0 $0 * 2
    IntPtrOp $1 $R4 + $0
    ${If} $R5 > 0
    ${AndIf} $4 <> 59
      System::Call '*$1(&i2 59)'
      IntPtrOp $1 $1 + 2
    ${EndIf}
    System::Call 'kernel32::lstrcpyW(p r1, w R2)'
    StrLen $0 $R2
    IntOp $0 $0 * 2
    IntPtrOp $1 $1 + $0
    ${If} $4 = 59
      System::Call '*$1(&i2 59)'
      IntPtrOp $1 $1 + 2
    ${EndIf}
    ; The frame's closing ";", which PathWrite takes off again.
    System::Call '*$1(&i2 59, &i2 0)'
    StrCpy $PathMadeForEntry 0
    Call PathWrite
    ${If} $0 = 0
      StrCpy $R9 1
    ${EndIf}
  ${EndIf}
  System::Free $R4
  System::Call 'advapi32::RegCloseKey(p R3)'
FunctionEnd

; The PATH value of the mode installed: $R0 and $R1.
!macro PATH_OF_MODE
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $R0 0x80000002
    StrCpy $R1 "${MACHINE_ENVIRONMENT}"
  ${Else}
    StrCpy $R0 0x80000001
    StrCpy $R1 "${USER_ENVIRONMENT}"
  ${EndIf}
!macroend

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
  CreateShortcut "${MENU_FOLDER}\${HELP_ENTRY}.lnk" "$INSTDIR\README.txt" "" "" 0 SW_SHOWNORMAL "" \
    "How to use Tessolin and the Skarnveld File Coder"
  ; Send To adds the files chosen after the arguments: tessolin edit FILE.
  ; Send To is the user's own in either mode: Windows has none for all.
  CreateShortcut "$SENDTO\${SEND_TO_NAME}.lnk" "$INSTDIR\tessolin.exe" "edit" \
    "$INSTDIR\tessolin.exe" 0 SW_SHOWNORMAL "" "Opens the data file deciphered in your editor"
  SetOutPath "$INSTDIR"

  WriteRegStr SHCTX "${APPLICATION_KEY}" "FriendlyAppName" "${OPEN_WITH_NAME}"
  WriteRegStr SHCTX "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\tessolin.exe" edit "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'  ; SHCNE_ASSOCCHANGED

  ; What the uninstaller takes out of PATH: only an entry this install
  ; added (one there before stays), and the value too if it made it.
  !insertmacro PATH_OF_MODE
  StrCpy $R2 "$INSTDIR"
  Call PathAdd
  ${If} $R9 = 1
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "PathMade" $R7
  ${EndIf}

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
  ReadRegStr $R2 SHCTX "${UNINSTALL_KEY}" "PathEntry"
  ReadRegDWORD $PathMadeForEntry SHCTX "${UNINSTALL_KEY}" "PathMade"
  ${If} $R2 != ""
    !insertmacro PATH_OF_MODE
    Call un.PathRemove
  ${EndIf}
  DeleteRegKey SHCTX "${APPLICATION_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  Delete "$SENDTO\${SEND_TO_NAME}.lnk"
  Delete "${MENU_FOLDER}\Skarnveld File Coder.lnk"
  Delete "${MENU_FOLDER}\Tessolin.lnk"
  Delete "${MENU_FOLDER}\${HELP_ENTRY}.lnk"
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
