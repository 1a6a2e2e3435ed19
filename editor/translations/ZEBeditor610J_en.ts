<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>EditorFonts</name>
    <message>
        <source>フォントファイルが見つかりません。再度インストールを行なってください。</source>
        <translation>A font file is missing. Please install the editor again.</translation>
    </message>
</context>
<context>
    <name>TrendPlot</name>
    <message>
        <source>カーソル %1 秒: データなし</source>
        <translation>Cursor %1 s: no data</translation>
    </message>
    <message>
        <source>カーソル %1 秒</source>
        <translation>Cursor %1 s</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
</context>
<context>
    <name>ValueWindow</name>
    <message>
        <source>ウォッチに追加</source>
        <translation>Add to watch</translation>
    </message>
    <message>
        <source> ０～９，A～Ｆ，Enter, →↑←↓，Home, End, Del, Esc, BS, Page-UP, Page-Down </source>
        <translation> 0-9, A-F, Enter, →↑←↓, Home, End, Del, Esc, BS, Page-Up, Page-Down </translation>
    </message>
</context>
<context>
    <name>WatchModelText</name>
    <message>
        <source>符号なし 10進</source>
        <translation>unsigned decimal</translation>
    </message>
    <message>
        <source>符号付き 10進</source>
        <translation>signed decimal</translation>
    </message>
    <message>
        <source>2進</source>
        <translation>binary</translation>
    </message>
    <message>
        <source>「%1」は%2の値ではありません。</source>
        <translation>&quot;%1&quot; is not a %2 value.</translation>
    </message>
    <message>
        <source>%1で値を入力してください。</source>
        <translation>Enter a value in %1.</translation>
    </message>
    <message>
        <source>%1の値は %2～%3 です。</source>
        <translation>A %1 value is %2 to %3.</translation>
    </message>
    <message>
        <source>マスクは HEX（4 桁まで）で入力してください。</source>
        <translation>Enter the mask in HEX (up to 4 digits).</translation>
    </message>
    <message>
        <source>アドレスかレジスタ名を入力してください。</source>
        <translation>Enter an address or a register name.</translation>
    </message>
    <message>
        <source>「%1」はアドレスでもレジスタ名でもありません。</source>
        <translation>&quot;%1&quot; is neither an address nor a register name.</translation>
    </message>
    <message>
        <source>ワードは偶数アドレスにあります。</source>
        <translation>Words are at even addresses.</translation>
    </message>
    <message>
        <source>ウォッチできるのは 000h～7FEh のワードです。</source>
        <translation>Only words at 000h to 7FEh can be watched.</translation>
    </message>
    <message>
        <source>ウォッチできるのは 000h～7FEh の偶数アドレスのワードです。</source>
        <translation>Only words at even addresses from 000h to 7FEh can be watched.</translation>
    </message>
    <message>
        <source>ウォッチできるのは %1 ワードまでです。</source>
        <translation>At most %1 words can be watched.</translation>
    </message>
    <message>
        <source>%1 行目: %2</source>
        <translation>Line %1: %2</translation>
    </message>
    <message>
        <source>トリガの設定が正しくありません。</source>
        <translation>The trigger settings are not valid.</translation>
    </message>
    <message>
        <source>項目が足りません。</source>
        <translation>Fields are missing.</translation>
    </message>
    <message>
        <source>表示形式「%1」が分かりません。</source>
        <translation>Unknown display format &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>グラフ表示は 0 か 1 です。</source>
        <translation>The plot field is 0 or 1.</translation>
    </message>
</context>
<context>
    <name>WatchWindow</name>
    <message>
        <source>符号なし</source>
        <translation>Unsigned</translation>
    </message>
    <message>
        <source>符号付き</source>
        <translation>Signed</translation>
    </message>
    <message>
        <source>２進</source>
        <translation>Binary</translation>
    </message>
    <message>
        <source>Ｙ軸自動</source>
        <translation>Auto Y</translation>
    </message>
    <message>
        <source>一時停止</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>共通軸</source>
        <translation>Shared axis</translation>
    </message>
    <message>
        <source>トリガ待ち</source>
        <translation>Arm</translation>
    </message>
    <message>
        <source> ウォッチ＆トレンド </source>
        <translation> Watch &amp; Trend </translation>
    </message>
    <message>
        <source>アドレス (例 100h) またはレジスタ名 (例 SSR)</source>
        <translation>Address (e.g. 100h) or register name (e.g. SSR)</translation>
    </message>
    <message>
        <source>追加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>最小／最大リセット</source>
        <translation>Reset min/max</translation>
    </message>
    <message>
        <source>リスト読込…</source>
        <translation>Load list…</translation>
    </message>
    <message>
        <source>リスト保存…</source>
        <translation>Save list…</translation>
    </message>
    <message>
        <source>ウォッチリストの保存</source>
        <translation>Save watch list</translation>
    </message>
    <message>
        <source>ウォッチリスト (*.zebwatch);;すべて (*)</source>
        <translation>Watch lists (*.zebwatch);;All files (*)</translation>
    </message>
    <message>
        <source>ウォッチリストの読込</source>
        <translation>Load watch list</translation>
    </message>
    <message>
        <source>表示</source>
        <translation>Plot</translation>
    </message>
    <message>
        <source>名前</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>アドレス</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>最終変化</source>
        <translation>Last change</translation>
    </message>
    <message>
        <source>10秒</source>
        <translation>10 s</translation>
    </message>
    <message>
        <source>1分</source>
        <translation>1 min</translation>
    </message>
    <message>
        <source>10分</source>
        <translation>10 min</translation>
    </message>
    <message>
        <source>1時間</source>
        <translation>1 h</translation>
    </message>
    <message>
        <source>ホイールで拡大・縮小、中ボタンまたは Shift＋ドラッグで移動、右クリックでカーソル消去</source>
        <translation>Wheel: zoom in and out; middle button or Shift+drag: pan; right click: clear the cursor</translation>
    </message>
    <message>
        <source>下限</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>上限</source>
        <translation>High</translation>
    </message>
    <message>
        <source>CSV出力…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>PNG出力…</source>
        <translation>Export PNG…</translation>
    </message>
    <message>
        <source>時間幅</source>
        <translation>Span</translation>
    </message>
    <message>
        <source>上回った</source>
        <translation>Rises above</translation>
    </message>
    <message>
        <source>下回った</source>
        <translation>Falls below</translation>
    </message>
    <message>
        <source>マスク一致</source>
        <translation>Masked match</translation>
    </message>
    <message>
        <source>変化した</source>
        <translation>Changes</translation>
    </message>
    <message>
        <source>単発</source>
        <translation>Single</translation>
    </message>
    <message>
        <source>連続</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>マスク (HEX)</source>
        <translation>Mask (HEX)</translation>
    </message>
    <message>
        <source>解除</source>
        <translation>Disarm</translation>
    </message>
    <message>
        <source>トリガ</source>
        <translation>Trigger</translation>
    </message>
    <message>
        <source>値</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>マスク(HEX)</source>
        <translation>Mask (HEX)</translation>
    </message>
    <message>
        <source>プリトリガ</source>
        <translation>Pre-trigger</translation>
    </message>
    <message>
        <source>CSV出力</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>PNG出力</source>
        <translation>Export PNG</translation>
    </message>
    <message>
        <source>%1：表示中の値は最後に読めた値です。</source>
        <translation>%1: the values shown are the last ones read.</translation>
    </message>
    <message>
        <source>トリガに使うワードをウォッチリストに追加してください。</source>
        <translation>Add the word to trigger on to the watch list.</translation>
    </message>
    <message>
        <source>取り込み済み</source>
        <translation>Captured</translation>
    </message>
    <message>
        <source>停止中</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>取り込み済み・次を待機中</source>
        <translation>Captured; armed for the next</translation>
    </message>
    <message>
        <source>待機中</source>
        <translation>Armed</translation>
    </message>
    <message>
        <source>取り込み中</source>
        <translation>Capturing</translation>
    </message>
    <message>
        <source>%1 に書き込めません: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>データなし</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>%1 ～ %2 UTC（%3 秒）</source>
        <translation>%1 to %2 UTC (%3 s)</translation>
    </message>
    <message>
        <source>ボード 0  シリアル番号: %1</source>
        <translation>Board 0  serial number: %1</translation>
    </message>
    <message>
        <source>不明</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>ZEBeditor610J ウォッチ＆トレンド（トリガ取り込み、イベント %1 UTC）</source>
        <translation>ZEBeditor610J Watch &amp; Trend (triggered capture, event at %1 UTC)</translation>
    </message>
    <message>
        <source>ZEBeditor610J ウォッチ＆トレンド</source>
        <translation>ZEBeditor610J Watch &amp; Trend</translation>
    </message>
    <message>
        <source>%1 に書き込めません。</source>
        <translation>Cannot write %1.</translation>
    </message>
    <message>
        <source>%1 を読めません: %2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>%1 はウォッチリストではありません。</source>
        <translation>%1 is not a watch list.</translation>
    </message>
</context>
<context>
    <name>ZEB_610_USB_ACCSES</name>
    <message>
        <source>ＵＳＢアクセスライブラリ %1 を読み込めませんでした。再度インストールを行なってください。

%2</source>
        <translation>Could not load the USB access library %1. Please install the editor again.

%2</translation>
    </message>
    <message>
        <source>ＵＳＢアクセスライブラリ %1 に関数 %2 が見つかりません。再度インストールを行なってください。</source>
        <translation>The USB access library %1 has no function %2. Please install the editor again.</translation>
    </message>
    <message>
        <source> ご注意 </source>
        <translation> Caution </translation>
    </message>
    <message>
        <source>ＤＬＬのバージョンが不適切です。Ｖｅｒ １．ｘｘ を使用してください。！</source>
        <translation>Wrong library version. Please use version 1.xx!</translation>
    </message>
    <message>
        <source>ＴＱ６１０搭載ボードを、ＵＳＢスロットに発見できませんでした。！</source>
        <translation>No TQ610 board was found on the USB ports!</translation>
    </message>
    <message>
        <source>ＴＱ６１０搭載ボードのＵＳＢスロットが、正常にオープンできない状態にあります。！</source>
        <translation>The TQ610 board on USB cannot be opened!</translation>
    </message>
</context>
<context>
    <name>ZebEditor610_USB_BASE</name>
    <message>
        <source>応答なし</source>
        <translation>NO REPLY</translation>
    </message>
    <message>
        <source>ボードなし</source>
        <translation>NO BOARD</translation>
    </message>
    <message>
        <source>ボードが応答しません。表示中の値は最後に読めた値です。</source>
        <translation>The board does not answer. The values shown are the last ones read.</translation>
    </message>
    <message>
        <source>ボードが見つかりません。ボード 0 を１秒ごとに探しています。</source>
        <translation>No board found. Looking for board 0 every second.</translation>
    </message>
    <message>
        <source>ウォッチ＆トレンド</source>
        <translation>Watch &amp; Trend</translation>
    </message>
    <message>
        <source> 選択してください </source>
        <translation> Please choose </translation>
    </message>
    <message>
        <source>ＴＱ６１０のレジスタを初期化しますか？。&#x3000;&#x3000;&#x3000;&#x3000;</source>
        <translation>Initialize the TQ610 registers?        </translation>
    </message>
    <message>
        <source>（現在稼動中である場合は、ネットワークが停止します）</source>
        <translation>(If the network is running, it will stop.)</translation>
    </message>
    <message>
        <source>&#x3000;アプリケーションの初期化を行いますか？&#x3000;</source>
        <translation>  Initialize the application?  </translation>
    </message>
    <message>
        <source> (TQ610のレジスタとメモリを初期化します) </source>
        <translation> (Clears the TQ610 registers and memory) </translation>
    </message>
    <message>
        <source>&#x3000;ＺＥＢｅｄｉｔｏｒ６１０Ｊを、終了しますか ？</source>
        <translation>  Quit ZEBeditor610J?</translation>
    </message>
</context>
<context>
    <name>ZebEditor610_USB_Hint_ORG</name>
    <message>
        <source>BCR</source>
        <translation>BCR</translation>
    </message>
    <message>
        <source>SCR</source>
        <translation>SCR</translation>
    </message>
    <message>
        <source>SSR / HPR</source>
        <translation>SSR / HPR</translation>
    </message>
    <message>
        <source>INT0R</source>
        <translation>INT0R</translation>
    </message>
    <message>
        <source>INT1R</source>
        <translation>INT1R</translation>
    </message>
    <message>
        <source>C1CR / C2CR</source>
        <translation>C1CR / C2CR</translation>
    </message>
    <message>
        <source>TQ610 Control</source>
        <translation>TQ610 Control</translation>
    </message>
    <message>
        <source>TQ640/630 Action</source>
        <translation>TQ640/630 Action</translation>
    </message>
    <message>
        <source>TQ620 Action</source>
        <translation>TQ620 Action</translation>
    </message>
    <message>
        <source>Register Hint</source>
        <translation>Register Hint</translation>
    </message>
</context>
<context>
    <name>ZebEditor610_USB_WP_Comment</name>
    <message>
        <source>&#x3000;ライトプロテクト&#x3000;コメント</source>
        <translation>  Write protect notice</translation>
    </message>
    <message>
        <source>&#x3000;スキャン稼動中（ＲＵＮ中）は、ライトプロテクトです。&#x3000;</source>
        <translation>  Write protected while the scan runs (RUN).  </translation>
    </message>
    <message>
        <source>&#x3000;通信&#x3000;コメント</source>
        <translation>  Link notice</translation>
    </message>
    <message>
        <source>&#x3000;ボードが応答していないため、書き込みできません。&#x3000;</source>
        <translation>  Cannot write: the board does not answer.  </translation>
    </message>
    <message>
        <source>&#x3000;ボードが接続されていないため、書き込みできません。&#x3000;</source>
        <translation>  Cannot write: no board is connected.  </translation>
    </message>
    <message>
        <source>&#x3000;ボードが接続されていないため、実行できません。&#x3000;</source>
        <translation>  Not done: no board is connected.  </translation>
    </message>
    <message numerus="yes">
        <source>&#x3000;再接続したボードのメモリが、切断前の表示と %n ワード異なります。&#x3000;</source>
        <translation>
            <numerusform>  The reconnected board&apos;s memory differs from the values shown before the loss in %n word.  </numerusform>
            <numerusform>  The reconnected board&apos;s memory differs from the values shown before the loss in %n words.  </numerusform>
        </translation>
    </message>
    <message>
        <source>&#x3000;書き込みをボードが確認しませんでした。値は書き込まれていない可能性があります。&#x3000;</source>
        <translation>  The board did not confirm the write. The value may not have been written.  </translation>
    </message>
</context>
</TS>
